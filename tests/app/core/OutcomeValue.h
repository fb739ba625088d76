#pragma once
// The value of a core outcome that a test expects to succeed: a failure fails the
// test with the outcome's message, so an empty value never passes by accident.

#include "app/core/Outcome.h"

#include <gtest/gtest.h>

namespace qv::test {

template <class T>
T ValueOf(const TOutcomeOf<T>& outcome)
{
    EXPECT_TRUE(outcome.Succeeded) << outcome.Message;
    return outcome.Value;
}

} // namespace qv::test
