/*
 * Supplies the current time from one replaceable clock and converts time points to and from local
 * calendar fields. The parameterless helpers read now(), which asks the installed clock, so
 * replacing that clock changes them all at once.
 */
#include "base/clock.hpp"

#include <ctime>

namespace base {

namespace {
// Created on first use, so code that runs during static initialisation already finds a clock.
std::shared_ptr<Clock>& installed() {
    static std::shared_ptr<Clock> c = std::make_shared<SystemClock>();
    return c;
}

std::tm local_tm(TimePoint t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    // localtime_r fills the caller's struct, not a shared static buffer, so threads can convert
    // times at once.
    localtime_r(&tt, &tm);
    return tm;
}
}  // namespace

std::string Date::text() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

TimePoint FakeClock::now() const {
    std::lock_guard lk(m_);
    return now_;
}

void FakeClock::set(TimePoint t) {
    std::lock_guard lk(m_);
    now_ = t;
}

void FakeClock::advance(std::chrono::milliseconds d) {
    std::lock_guard lk(m_);
    now_ += d;
}

// The reference is valid until set_clock replaces the clock, as the shared pointer here may be its
// last owner.
const Clock& clock() {
    return *installed();
}

void set_clock(std::shared_ptr<Clock> c) {
    installed() = c ? std::move(c) : std::make_shared<SystemClock>();
}

TimePoint now() {
    return clock().now();
}

Date local_date(TimePoint t) {
    std::tm tm = local_tm(t);
    // std::tm counts years from 1900 and months from 0: 124 and 0 mean January 2024.
    return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

Date today() {
    return local_date(now());
}

std::string format_local(TimePoint t, const char* fmt) {
    std::tm tm = local_tm(t);
    char buf[64];
    // strftime returns 0 when the text does not fit the 64 bytes, which gives an empty string.
    std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

std::string time_text() {
    return format_local(now(), "%H:%M:%S");
}
std::string datetime_text() {
    return format_local(now(), "%Y-%m-%d %H:%M:%S");
}

TimePoint local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies; 0 would shift summer times by an hour
    // in zones that have it.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace base
