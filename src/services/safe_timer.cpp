/*
 * The callback runs inside a wrapper that the Tk timer calls, so whatever it throws ends as a
 * console line and does not reach the timer's own code.
 */
#include "services/safe_timer.hpp"

#include "base/console.hpp"

namespace services {

SafeTimer::SafeTimer(const tk::Widget& root, int interval, std::function<void()> callback)
    : timer_(root.interp(), interval, [callback = std::move(callback)] {
          try {
              callback();
          } catch (const std::exception& e) {
              base::console_line(std::string("Timer callback error: ") + e.what());
          } catch (...) {
              base::console_line("Timer callback error: unknown error");
          }
      }) {}

}  // namespace services
