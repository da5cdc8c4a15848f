#pragma once

// The fixture of the tests that run the whole application on the test desktop.

#include "harness.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

namespace vozmo::test {

// The desk, the stand-in servers, a private account, the target window, the application and a
// watch on its panel, for a test to fill in. Afterwards no key stays held for the next test,
// and a failure shows what the application logged, wrote and showed.
class AppFixture : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(desk_.connected()) << "no X display"; }

    void TearDown() override {
        for (const char* key : {kDictationKey.c_str(), "Escape"}) {
            desk_.key(key, false);
        }
        if (HasFailure() && app_) {
            std::cerr << "--- app.log ---\n"
                      << app_->log() << "--- vozmo output ---\n"
                      << app_->output() << "--- panel ---\n"
                      << (hud_ ? hud_->shownSince(0) : "") << "\n"
                      << failureReport();
        }
        hud_.reset();
        app_.reset();
        endMore();
        target_.reset();
        home_.reset();
    }

    // What else a failure shows.
    virtual std::string failureReport() const { return {}; }
    // Ends what a test added, after the application and before the window and the account.
    virtual void endMore() {}

    Desk desk_;
    StandinDir standins_;
    std::unique_ptr<AppHome> home_;
    std::unique_ptr<Target> target_;
    std::unique_ptr<RunningApp> app_;
    std::unique_ptr<HudWatch> hud_;
};

} // namespace vozmo::test
