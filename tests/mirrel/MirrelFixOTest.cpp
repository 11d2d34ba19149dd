#include <gtest/gtest.h>

#include <wx/init.h>

#include <thread>

#include "MirrelFixO.h"
#include "MirrelTestPeers.h"

// With the framework initialised on the main thread, an exchange's application object made on a
// worker neither stops the process nor reports the framework's check (a dialog where one can be
// shown); on the main thread its timer runs.
TEST(MirrelFixO, WorkerThreadObjectInitialisesWithoutEndingTheProcess) {
    PrivateXvfb xvfb;
    int argc = 1;
    char name[] = "mirrel_fixo_test";
    char* argv[] = {name, nullptr};
    ASSERT_TRUE(wxInitialize(argc, argv));
    bool initialised = false;
    testing::internal::CaptureStderr();
    std::thread worker([&] {
        const auto app = mirrel::mirrelFixO::create();
        initialised = app->OnInit();
    });
    worker.join();
    EXPECT_TRUE(initialised);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the framework's failed check is not reported";
    {
        const auto app = mirrel::mirrelFixO::create();
        EXPECT_TRUE(app->OnInit());
        EXPECT_TRUE(app->IsRunning());
    }
    wxUninitialize();
}
