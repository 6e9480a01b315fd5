#pragma once
// The CoreError an operation throws, for tests of the engine's refusals.
#include <gtest/gtest.h>

#include "TavoCore.hpp"

template <class Call>
TavoCore::CoreError coreErrorOf(Call call) {
    try {
        call();
    } catch (const TavoCore::CoreError& e) {
        return e;
    }
    ADD_FAILURE() << "no CoreError";
    return TavoCore::CoreError(TavoCore::CoreError::Kind::Library, "");
}
