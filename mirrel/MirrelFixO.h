#pragma once

#include <memory>

#include <wx/app.h>
#include <wx/timer.h>

namespace mirrel {

// The transport's application object: a wxApp that is its own 10 ms timer. No event loop runs;
// one is made for each exchange and released at its end.
class mirrelFixO : public wxApp, public wxTimer {
public:
    ~mirrelFixO() override;

    // A new object, made after the framework's failed checks are turned quiet.
    static std::unique_ptr<mirrelFixO> create();

    // Starts the timer and prints "is running 1" or "is running 0" (no line end).
    bool OnInit() override;

private:
    mirrelFixO();
};

}  // namespace mirrel
