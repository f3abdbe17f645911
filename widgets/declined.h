#pragma once
// Stops an action whose question the user has answered no (a value kept in its editor rather
// than stored in another form): the answer was the user's, so nothing more is shown for it.
#include <exception>

namespace pdx::widgets {

class Declined : public std::exception {
public:
    const char* what() const noexcept override { return "操作は取りやめられました。"; }
};

}  // namespace pdx::widgets
