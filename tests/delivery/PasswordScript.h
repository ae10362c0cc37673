#pragma once

// A password command for tests: a script in a temporary folder that counts
// its runs (a line each in a file beside it), prints its password and ends
// with the exit status it was given.
#include <QTemporaryDir>

#include <fstream>
#include <string>

namespace fervane::testing {

class PasswordScript {
public:
    PasswordScript(const QTemporaryDir& dir, const std::string& name, const std::string& password, int exitStatus = 0)
        : runs_(dir.path().toStdString() + "/" + name + ".runs")
    {
        const std::string script = dir.path().toStdString() + "/" + name + ".sh";
        std::ofstream(script) << "echo run >> '" << runs_ << "'\nprintf '%s\\n' '" << password << "'\nexit "
                              << exitStatus << "\n";
        line_ = "/bin/sh '" + script + "'";
    }

    // The command line, as a password command key holds it.
    const std::string& Line() const { return line_; }
    int Runs() const
    {
        std::ifstream in(runs_);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            ++count;
        return count;
    }

private:
    std::string runs_;
    std::string line_;
};

}  // namespace fervane::testing
