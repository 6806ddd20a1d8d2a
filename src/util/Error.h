#pragma once
#include <exception>
#include <stdexcept>
#include <string>

namespace tarnholm {

// The project's one error type. The cause, when there is one, stays reachable through
// std::rethrow_if_nested / nested_ptr.
class TarnholmError : public std::runtime_error, public std::nested_exception {
public:
    explicit TarnholmError(const std::string& what) : std::runtime_error(what) {}
};

// Throws a TarnholmError that carries the exception being handled as its cause.
[[noreturn]] inline void rethrowAs(const std::string& what) {
    std::throw_with_nested(TarnholmError(what));
}

}  // namespace tarnholm
