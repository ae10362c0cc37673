#pragma once

#include "support/host/Files.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>

namespace fervane::mailboxes {

// A configuration file of its own in a temporary folder, written and read
// whole.
class ConfigFileTest : public ::testing::Test {
protected:
    std::string Path() const { return dir_.path().toStdString() + "/fervane.ini"; }
    void Put(const std::string& text) const { std::ofstream(Path(), std::ios::binary) << text; }
    std::string Contents() const
    {
        std::string text;
        host::ReadWholeFile(Path(), text);
        return text;
    }

    QTemporaryDir dir_;
};

}  // namespace fervane::mailboxes
