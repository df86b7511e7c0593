#pragma once
#include <stdexcept>
#include <string>

namespace tk {

// A Tcl or Tk failure: Tcl's own message, plus errorInfo when there is one.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string info = {})
        : std::runtime_error(message), info_(std::move(info)) {}
    const std::string& info() const { return info_; }

private:
    std::string info_;
};

}  // namespace tk
