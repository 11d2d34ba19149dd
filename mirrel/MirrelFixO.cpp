#include "MirrelFixO.h"

#include <mutex>

#include "platform/console/ConsoleMessage.h"

namespace mirrel {

namespace {

// A failed check in the framework (a timer that cannot start off the main thread) must neither
// stop the process nor show a dialog: the timer then simply does not run.
void ignoreFrameworkAsserts(const wxString&, int, const wxString&, const wxString&, const wxString&) {}

}  // namespace

mirrelFixO::mirrelFixO() : wxTimer(static_cast<wxApp*>(this), -1) {}

std::unique_ptr<mirrelFixO> mirrelFixO::create() {
    static std::once_flag once;
    std::call_once(once, [] { wxSetAssertHandler(ignoreFrameworkAsserts); });
    return std::unique_ptr<mirrelFixO>(new mirrelFixO());
}

mirrelFixO::~mirrelFixO() { wxTimer::Stop(); }

bool mirrelFixO::OnInit() {
    wxTimer::Start(10, false);
    platform::console::output("is running ", wxTimer::IsRunning() ? 1 : 0);
    return true;
}

}  // namespace mirrel
