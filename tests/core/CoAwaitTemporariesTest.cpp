// The build's check of awaiting expressions: what it refuses (the
// aggregate temporaries GCC 12 destroys twice) and what it lets through.

#include "support/RowNames.h"
#include "support/TempFolder.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using quillet::test::PrintTo;

// One sample for the script, with the verdict expected of it.
struct AwaitCase {
    const char* name;
    // Lines are counted from 1 at each \n in this text, so moving a line break also means changing
    // refusedLine.
    const char* source;
    // The line of the refusal; 0 when the source passes.
    int refusedLine;
};

class AwaitCheck : public testing::TestWithParam<AwaitCase> {
protected:
    // GoogleTest builds a new fixture object for each row, so every sample.cpp is written into a
    // folder object of its own.
    quillet::test::TempFolder folder;
};

// Writes the row's source to a file, runs the script over it with Node as a child process, and
// judges by the exit status and by what was printed.
TEST_P(AwaitCheck, RefusesOnlyAggregateTemporariesOfAnAwaitingExpression)
{
    const std::string file = (folder.path() / "sample.cpp").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the script opens it.
    std::ofstream(file) << GetParam().source;
    // GLib needs the closing nullptr to find the end of the arguments. The array only borrows the
    // characters of file, which must therefore stay alive and unchanged until the spawn returns.
    const gchar* argv[]
        = {QUILLET_TEST_NODE, QUILLET_TEST_SOURCE_DIR "/scripts/co-await-temporaries.mjs", file.c_str(), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // The return value tells only whether the child could be run; the script's own verdict arrives
    // in status. With G_SPAWN_DEFAULT the PATH is not searched, so QUILLET_TEST_NODE has to be a
    // path to the program.
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                             &status, &error))
        << (error ? error->message : "");
    // Both buffers belong to the caller and are copied before they are freed. The null test
    // matters because building a std::string from a null pointer is undefined.
    const std::string output = out ? out : "";
    const std::string errors = err ? err : "";
    g_free(out);
    g_free(err);
    // This holds for refused rows too: a script that breaks down would also exit with a failure,
    // and its message here keeps that from passing as a refusal.
    EXPECT_EQ(errors, "");
    if (GetParam().refusedLine == 0) {
        // True only for a normal exit with code 0. A passing source must also print nothing.
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
        EXPECT_EQ(output, "");
    } else {
        EXPECT_FALSE(g_spawn_check_wait_status(status, nullptr));
        EXPECT_NE(output.find(file + ":" + std::to_string(GetParam().refusedLine) + ": "), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AwaitCheck,
    testing::Values(
        AwaitCase{"lambda_capturing_a_copy",
                  "Task<void> f() {\n  x = co_await runInWorker([body] { return decode(body); });\n}\n", 2},
        AwaitCase{"lambda_with_an_initialised_capture",
                  "Task<void> f() {\n  co_await run(\n    [body = std::move(body)] { return body; });\n}\n", 3},
        AwaitCase{"lambda_capturing_everything_by_copy",
                  "Task<void> f() {\n  co_return co_await run([=] { return 1; });\n}\n", 2},
        AwaitCase{"lambda_before_the_await", "Task<void> f() {\n  use([copy] {}, co_await g());\n}\n", 2},
        AwaitCase{"braced_aggregate_argument", "Task<void> f() {\n  auto r = co_await send(Options{name, 2});\n}\n", 2},
        AwaitCase{"braced_argument_in_a_condition", "Task<void> f() {\n  if (co_await check({a, b})) {\n  }\n}\n", 2},
        AwaitCase{"braced_awaiter", "Task<void> f() {\n  co_await Awaiter{&state};\n}\n", 2},
        AwaitCase{"lambda_capturing_references_only",
                  "Task<void> f() {\n  auto r = co_await gioAsync([&, this](Callback cb, gpointer data) { start(cb, "
                  "data); }, "
                  "cancellable);\n}\n",
                  0},
        AwaitCase{"lambda_capturing_named_references",
                  "Task<void> f() {\n  co_await run([&body, &out] { out = body; });\n}\n", 0},
        AwaitCase{"named_job",
                  "Task<void> f() {\n  auto job = [body] { return body; };\n  Task<int> t = run(std::move(job));\n"
                  "  x = co_await std::move(t);\n}\n",
                  0},
        AwaitCase{"subscripts_and_attributes",
                  "Task<void> f() {\n  [[maybe_unused]] auto r = co_await g(items[0], m[key]);\n}\n", 0},
        AwaitCase{"braces_in_comments_and_strings",
                  "Task<void> f() {\n  co_await send(\"{[=]}\", '{'); // {x}\n  co_await send(R\"({[copy] {}})\"); /* "
                  "{y} */\n}\n",
                  0},
        AwaitCase{"declaring_the_await_operator",
                  "struct T {\n  Awaiter operator co_await() { return Awaiter{h}; }\n};\n", 0},
        AwaitCase{"awaiting_inside_a_lambda_body_of_a_call",
                  "Task<void> f() {\n  spawn([&]() -> Task<void> {\n    co_await x;\n  }());\n}\n", 0},
        AwaitCase{"statement_after_a_block", "Task<void> f() {\n  if (a) { b = Options{}; }\n  co_await g();\n}\n", 0}),
    quillet::test::rowName);

} // namespace
