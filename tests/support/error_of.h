#pragma once
// The message of what `f` throws, or "(no error)" when it returns: lets a test compare the
// error of a call with the one it expects in a single line.
#include <exception>
#include <functional>
#include <string>

inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}
