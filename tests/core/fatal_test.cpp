/*
 * Runs fatal in a child process and checks both its exit status and the text it leaves on standard
 * error.
 */
#include "common/result.hpp"

#include <gtest/gtest.h>

TEST(Fatal, GenericDiagnosticCarriesTheDescription)
{
    EXPECT_EXIT(gleam::fatal("", std::string_view("boom")), testing::ExitedWithCode(gleam::fatal_exit_status),
        "called `Result::unwrap\\(\\)` on an `Err` value: boom");
    EXPECT_EXIT(gleam::fatal("winvis", std::string_view("gone")), testing::ExitedWithCode(gleam::fatal_exit_status), "winvis: gone");
}
