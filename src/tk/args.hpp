#pragma once
// The words a Tcl command received, read with Tcl's rules.
#include <span>
#include <string>

#include "tk/obj.hpp"

namespace tk {

class Args {
public:
    explicit Args(std::span<Tcl_Obj* const> words) : words_(words) {}
    // Number of arguments, not counting the command name.
    std::size_t size() const { return words_.empty() ? 0 : words_.size() - 1; }
    Obj obj(std::size_t i) const;
    std::string str(std::size_t i) const { return obj(i).str(); }
    double dbl(std::size_t i) const { return obj(i).as_double(); }
    long long integer(std::size_t i) const { return obj(i).as_int(); }
    // Throws Tcl's "wrong # args" message unless exactly `n` arguments came.
    void expect(std::size_t n, const std::string& usage) const;

private:
    std::span<Tcl_Obj* const> words_;
};

}  // namespace tk
