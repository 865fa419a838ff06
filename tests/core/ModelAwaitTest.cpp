/*
 * Runs coroutines through awaitFor and checks what they resume with when the model was closed, or
 * its token changed, while they were suspended. The parameterised test starts operation, alters or
 * drops the model, then settles the OneShot and pumps the main loop until the result lands in an
 * optional owned by the test. That order matters: the change has to come before the answer for the
 * resumed coroutine to meet it. The void tests cover tasks without a value, where only the model
 * and a possible failure come back.
 */
#include "core/ModelAwait.h"
#include "support/RowNames.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace quillet;

namespace {

// A model with the one thing operations compare after an await.
struct Model {
    std::string token = "first";
};

// tokenRenewed leaves the model alive but no longer matching the token the operation read, so it
// needs its own case beside modelClosed.
enum class Meanwhile { nothing, modelClosed, tokenRenewed };
enum class Answer { value, refusal, cancellation };

struct Case {
    const char* name;
    Meanwhile meanwhile;
    Answer answer;
    // True only when the model is alive and its token unchanged; the kind of answer has no
    // influence.
    bool modelComesBack;
};

using quillet::test::PrintTo;

// Shaped like a model operation: reads its token, lets the model go for the
// await and hands back what the helper resumed with.
Task<void> operation(std::shared_ptr<Model> self, std::shared_ptr<OneShot<int>> answer, int* currentChecks,
                     std::optional<Resumed<Model, int>>* out)
{
    // Copied out before self is moved away below. The predicate compares with this copy, so
    // "first" is still at hand once the model says "second".
    const std::string token = self->token;
    // Moving self gives up the operation's own reference, so the model can die during the await.
    // The lambda may capture by reference because token and currentChecks live in the coroutine
    // frame, which lasts through the suspension.
    auto resumed = co_await awaitFor(std::move(self), answer->take(), [&](const Model& model) {
        ++*currentChecks;
        return model.token == token;
    });
    out->emplace(std::move(resumed));
}

// Refusal and cancellation both arrive as exceptions but of different types, so the test can tell
// whether the type survives the await.
void answerWith(OneShot<int>& answer, Answer kind)
{
    switch (kind) {
    case Answer::value:
        answer.setValue(42);
        break;
    case Answer::refusal:
        answer.setException(std::make_exception_ptr(EngineFailure("refused", "validation")));
        break;
    case Answer::cancellation:
        answer.setException(std::make_exception_ptr(CancellationError()));
        break;
    }
}

class ModelAwaitTest : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(ModelAwaitTest, ResumesWithTheModelOnlyWhileTheOperationIsCurrent)
{
    const Case& c = GetParam();
    auto model = std::make_shared<Model>();
    std::weak_ptr<Model> weak = model;
    auto answer = std::make_shared<OneShot<int>>();
    int currentChecks = 0;
    std::optional<Resumed<Model, int>> resumed;
    spawn(operation(model, answer, &currentChecks, &resumed));

    // Suspended on the answer: only the test owns the model.
    ASSERT_FALSE(resumed);
    // The count is 1 only if the coroutine has already run up to its await and given its reference
    // away; a copy still in its frame would make it 2.
    EXPECT_EQ(model.use_count(), 1);

    if (c.meanwhile == Meanwhile::modelClosed) {
        model.reset();
        EXPECT_TRUE(weak.expired());
    } else if (c.meanwhile == Meanwhile::tokenRenewed) {
        model->token = "second";
    }
    answerWith(*answer, c.answer);
    ASSERT_TRUE(runMainLoopUntil([&] { return resumed.has_value(); }));

    EXPECT_EQ(resumed->self != nullptr, c.modelComesBack);
    if (c.modelComesBack) {
        EXPECT_EQ(resumed->self, model);
    }
    // The predicate needs a live Model, so a closed one leaves the count at 0. Otherwise it runs
    // exactly once, also when it returns false.
    EXPECT_EQ(currentChecks, c.meanwhile == Meanwhile::modelClosed ? 0 : 1);
    // Value and failure follow the answer alone: in modelClosedBeforeAnswer self is null, yet 42
    // is still delivered.
    EXPECT_EQ(resumed->value.has_value(), c.answer == Answer::value);
    EXPECT_EQ(resumed->failure != nullptr, c.answer != Answer::value);
    if (c.answer == Answer::value) {
        EXPECT_EQ(*resumed->value, 42);
    } else if (c.answer == Answer::refusal) {
        EXPECT_EQ(describeError(resumed->failure), "refused");
    } else {
        EXPECT_THROW(std::rethrow_exception(resumed->failure), CancellationError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ModelAwaitTest,
    ::testing::Values(Case{"answered", Meanwhile::nothing, Answer::value, true},
                      Case{"refused", Meanwhile::nothing, Answer::refusal, true},
                      Case{"cancelled", Meanwhile::nothing, Answer::cancellation, true},
                      Case{"modelClosedBeforeAnswer", Meanwhile::modelClosed, Answer::value, false},
                      Case{"modelClosedBeforeRefusal", Meanwhile::modelClosed, Answer::refusal, false},
                      Case{"supersededBeforeAnswer", Meanwhile::tokenRenewed, Answer::value, false},
                      Case{"supersededBeforeRefusal", Meanwhile::tokenRenewed, Answer::refusal, false}),
    test::rowName);

namespace {

// Throws only after the wait, so the failure comes from the awaited task and not from the OneShot.
Task<void> finish(std::shared_ptr<OneShot<void>> done, bool fail)
{
    co_await done->wait();
    if (fail) {
        throw EngineFailure("broken");
    }
}

// Takes a weak pointer and passes no predicate, unlike operation, so only the model's lifetime
// decides whether self comes back.
Task<Resumed<Model>> voidOperation(std::weak_ptr<Model> weak, std::shared_ptr<OneShot<void>> done, bool fail)
{
    co_return co_await awaitFor(std::move(weak), finish(std::move(done), fail));
}

} // namespace

TEST(ModelAwaitVoidTest, AVoidTaskComesBackWithItsFailureOrNone)
{
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing" : "succeeding");
        auto model = std::make_shared<Model>();
        auto done = std::make_shared<OneShot<void>>();
        done->setValue();
        Resumed<Model> resumed = blockOn(voidOperation(model, done, fail));
        EXPECT_EQ(resumed.self, model);
        EXPECT_EQ(resumed.failure != nullptr, fail);
    }
}

TEST(ModelAwaitVoidTest, AVoidTaskWhoseModelClosedComesBackEmpty)
{
    auto model = std::make_shared<Model>();
    auto done = std::make_shared<OneShot<void>>();
    std::optional<Resumed<Model>> resumed;
    // The lambda captures nothing and takes everything as parameters: those are copied into the
    // coroutine frame, while captures would stay in the closure object, which is gone once this
    // statement ends.
    spawn([](std::weak_ptr<Model> weak, std::shared_ptr<OneShot<void>> done,
             std::optional<Resumed<Model>>* out) -> Task<void> {
        out->emplace(co_await voidOperation(std::move(weak), std::move(done), false));
    }(model, done, &resumed));
    // Drops the only strong reference before done lets the task finish.
    model.reset();
    done->setValue();
    ASSERT_TRUE(runMainLoopUntil([&] { return resumed.has_value(); }));
    EXPECT_FALSE(resumed->self);
    EXPECT_FALSE(resumed->failure);
}

TEST(ModelAwaitVoidTest, AFailureRethrownReachesTheCallerEvenWhenTheModelClosed)
{
    auto model = std::make_shared<Model>();
    auto done = std::make_shared<OneShot<void>>();
    std::optional<Resumed<Model>> resumed;
    spawn([](std::weak_ptr<Model> weak, std::shared_ptr<OneShot<void>> done,
             std::optional<Resumed<Model>>* out) -> Task<void> {
        out->emplace(co_await voidOperation(std::move(weak), std::move(done), true));
    }(model, done, &resumed));
    model.reset();
    done->setValue();
    ASSERT_TRUE(runMainLoopUntil([&] { return resumed.has_value(); }));
    EXPECT_FALSE(resumed->self);
    EXPECT_THROW(resumed->rethrowFailure(), EngineFailure);

    // A default-constructed result holds no failure, so rethrowing does nothing.
    Resumed<Model> succeeded;
    EXPECT_NO_THROW(succeeded.rethrowFailure());
}
