#pragma once
// What the marking menus are told a document carries.
#include "marking/MarkingModel.hpp"

#include <QTest>

#include <gtest/gtest.h>

namespace fixtures {

// The marks of the current version, once their reading on a worker has landed
// (none read: no marks, and a failure).
inline MarkingModel::Marks marksRead(MarkingModel& model) {
    std::optional<MarkingModel::Marks> marks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (marks = model.marks()).has_value(); }, 10000));
    return marks.value_or(MarkingModel::Marks{});
}

}  // namespace fixtures
