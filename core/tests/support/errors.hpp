#pragma once
// The display text of the CoreError a call throws, or "no error".
#include <string>
#include <utility>

#include "lib/core_error.hpp"

namespace tavotest {

template <typename F>
std::string error_of(F&& call) {
    try {
        std::forward<F>(call)();
    } catch (const tavocore::CoreError& e) {
        return e.display();
    }
    return "no error";
}

}  // namespace tavotest
