#pragma once

namespace qstest {

// Each test case of a program runs in a fresh QUILLSPINNER_HOME and XDG_RUNTIME_DIR, removed after it; between
// cases the process-wide state (the store, the defaults, logging) is put back through the classes' own reset
// points. An assertion report the case did not declare with ExpectedAssertions fails it. Set up by TestMain.
void installTestCaseEnvironment();

// The assertion reports a test expects while this scope lives: any other report fails the test, as a warning does
// under Qt's failOnWarning.
class ExpectedAssertions
{
public:
    ExpectedAssertions();
    ~ExpectedAssertions();
    ExpectedAssertions(const ExpectedAssertions &) = delete;
    ExpectedAssertions &operator=(const ExpectedAssertions &) = delete;

    // Reports made since the scope began.
    int count() const;

private:
    int m_start;
};

} // namespace qstest
