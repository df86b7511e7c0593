#pragma once
// The program's one source of local time. Tests install a FakeClock.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace base {

using TimePoint = std::chrono::system_clock::time_point;

// A local calendar date.
struct Date {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    friend bool operator==(const Date&, const Date&) = default;
    std::string text() const;  // "%Y-%m-%d"
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

// A clock that moves only when told to. Safe to read from any thread.
class FakeClock final : public Clock {
public:
    explicit FakeClock(TimePoint start) : now_(start) {}
    TimePoint now() const override;
    void set(TimePoint t);
    void advance(std::chrono::milliseconds d);

private:
    mutable std::mutex m_;
    TimePoint now_;
};

// The installed clock (the system clock unless a test installed another).
const Clock& clock();
// Installs `c` (nullptr restores the system clock). Not for use while other
// threads read the clock.
void set_clock(std::shared_ptr<Clock> c);

TimePoint now();
Date today();
Date local_date(TimePoint t);
std::string time_text();      // "%H:%M:%S" of now()
std::string datetime_text();  // "%Y-%m-%d %H:%M:%S" of now()
std::string format_local(TimePoint t, const char* fmt);

// Local time from calendar fields (for tests and fixtures).
TimePoint local_time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

}  // namespace base
