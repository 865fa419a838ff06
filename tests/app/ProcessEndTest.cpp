#include "ChildProcess.h"

#include "app/ProcessExit.h"
#include "app/Watchdog.h"

#include <glib.h>
#include <glibmm/init.h>
#include <glibmm/main.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

using quillet::test::runInChild;

namespace {

TEST(ProcessExit, FlushesBufferedOutputBeforeEnding)
{
    const auto result = runInChild([] {
        std::cout << "pending on cout, ";
        std::fputs("pending on stdout", stdout);
        std::cerr << "said on cerr";
        quillet::ProcessExit::exit(3);
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "pending on cout, pending on stdout");
    EXPECT_EQ(result.err, "said on cerr");
}

TEST(ProcessExit, FailWritesOneLineToStandardErrorAndEndsWithOne)
{
    const auto result = runInChild([] {
        std::fputs("PASS: before", stdout);
        quillet::ProcessExit::fail("FAIL: something broke.");
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "PASS: before");
    EXPECT_EQ(result.err, "FAIL: something broke.\n");
}

// A test's own process ended by a self-check would hand its status to the
// test runner as the test's verdict: it ends with a status of its own instead.
TEST(ProcessExit, TheTestProcessItselfIsNeverEndedWithTheStatusAsked)
{
    const auto result = runInChild([] {
        g_setenv(quillet::ProcessExit::kTestProcessVariable, std::to_string(::getpid()).c_str(), TRUE);
        std::fputs("PASS: before", stdout);
        quillet::ProcessExit::exit(0);
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, quillet::ProcessExit::kEndedTestStatus);
    EXPECT_EQ(result.out, "PASS: before");
    EXPECT_EQ(result.err, "The test process was ended from inside with status 0.\n");
}

TEST(ProcessExit, UnbufferedOutputSurvivesAnAbruptEnd)
{
    // A supervising script reads the windows check line by line while the
    // process is still running; an abrupt end must not swallow lines either.
    const auto buffered = runInChild([] {
        std::fputs("line\n", stdout);
        ::_exit(0);
    });
    EXPECT_EQ(buffered.out, "") << "stdout of the child is not buffered, so this test proves nothing";

    const auto unbuffered = runInChild([] {
        quillet::ProcessExit::makeStandardOutputUnbuffered();
        std::fputs("line\n", stdout);
        ::_exit(0);
    });
    EXPECT_EQ(unbuffered.out, "line\n");
}

// A forked child shares the parent's display and bus sockets, and its
// default main context still holds their sources: running it would read the
// parent's events off those sockets. Source ids are handed out in order, so
// every source up to a fresh one's id is an inherited one.
void dropInheritedSources()
{
    const guint newest = g_idle_add([](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    for (guint id = 1; id <= newest; ++id) {
        if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) {
            g_source_destroy(source);
        }
    }
}

TEST(Watchdog, FailLineNamesTheLimitInSeconds)
{
    EXPECT_EQ(quillet::Watchdog::failLine(45), "FAIL: Quillet App smoke test exceeded 45 seconds.");
    EXPECT_EQ(quillet::Watchdog::failLine(420), "FAIL: Quillet App smoke test exceeded 420 seconds.");
    EXPECT_EQ(quillet::Watchdog::failLine(900), "FAIL: Quillet App smoke test exceeded 900 seconds.");
}

TEST(Watchdog, EndsTheRunWithOnlyItsFailLineAndStatusOne)
{
    const auto result = runInChild([] {
        Glib::init();
        dropInheritedSources();
        auto loop = Glib::MainLoop::create();
        quillet::Watchdog::start(0.2);
        loop->run();
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "FAIL: Quillet App smoke test exceeded 0.2 seconds.\n");
}

} // namespace
