#pragma once
// A question that no test expects would wait for a person for ever: it fails the test instead
// (answered "no"). Test mains install it; a test that answers questions puts it back afterwards.

#include <gtest/gtest.h>

#include "platform/runtime.h"

inline void FailOnQuestions() {
    SetConfirmPopupHook([](const MessagePopupRequest &r) {
        ADD_FAILURE() << "unexpected question: " << r.title << ": " << r.message;
        return 0;
    });
}
