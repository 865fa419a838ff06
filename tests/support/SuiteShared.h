#pragma once

// Something costly that the tests of one suite may share (a window with its
// web page, whose web process takes longer to start than most tests take to
// run): made by the first test that asks for it, kept while the suite's
// tests pass, and thrown away when the suite ends or right after a test that
// failed, so that a broken page or widget does not take the next tests down
// with it. Each test still resets what it uses itself.

#include <functional>
#include <memory>

namespace quillet::test {

// Runs `drop` once: at the end of the running test suite, or after the
// running test if it fails, whichever comes first (TestMain.cpp). Called
// from inside a test.
void dropAfterSuiteOrFailure(std::function<void()> drop);

// Runs every drop registered so far, at once.
void dropSuiteShared();

// Has the drops run as the tests end; the test main calls it once, before
// the tests run.
void installSuiteSharedDrops();

// Holds one shared T for the running suite. Keep it in a static: the drop
// it registers refers to it.
template <typename T>
class SuiteShared {
public:
    // The shared T, or none when no test of this suite made one or it was
    // thrown away since.
    T* get() const { return m_value.get(); }

    // Takes `value` as the shared T, dropping the one before, if any.
    T& keep(std::unique_ptr<T> value)
    {
        drop();
        m_value = std::move(value);
        dropAfterSuiteOrFailure([this] { drop(); });
        return *m_value;
    }

    void drop()
    {
        // Moved out first: destroying it may run the main loop, which may
        // run a test's callbacks that look here.
        std::unique_ptr<T> gone = std::move(m_value);
    }

private:
    std::unique_ptr<T> m_value;
};

} // namespace quillet::test
