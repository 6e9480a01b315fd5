// Annotation and ink operations end to end, through the real engine library.
#include <gtest/gtest.h>

#include <string>

#include "TavoCore.hpp"

namespace {

using TavoCore::AnnotationKind;
using TavoCore::CoreError;
using TavoCore::Data;

// Parses the hexadecimal digits after the last dash, so an id ending in -1f gives 31.
std::uint64_t counterOf(const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1), nullptr, 16); }

TEST(AnnotationOperations, AddingAHighlightReturnsNewBytesAndAnOwnId) {
    const Data pdf = TavoCore::blankDocument(612, 792);
    const TavoCore::NewAnnotation highlight{
        0, AnnotationKind::markup(TavoCore::MarkupKind::highlight, {{72, 700, 200, 14}}), {1, 0.85f, 0}, 1, "Me"};
    const auto first = TavoCore::addAnnotation(pdf, highlight);
    EXPECT_NE(first.pdf, pdf);
    EXPECT_EQ(first.id.rfind("tavo-", 0), 0u);
    // Adds to the bytes that already hold the first annotation; its id must continue the count by
    // exactly one.
    const auto second = TavoCore::addAnnotation(first.pdf, highlight);
    EXPECT_EQ(counterOf(second.id), counterOf(first.id) + 1);

    const Data recoloured = TavoCore::setAnnotationColor(second.pdf, 0, second.id, {0, 1, 0});
    // Deletes the first annotation from bytes in which the second was recoloured, so ids have to
    // survive an edit to a neighbour.
    const Data gone = TavoCore::deleteAnnotation(recoloured, 0, first.id);
    try {
        TavoCore::deleteAnnotation(gone, 0, first.id);
        ADD_FAILURE() << "deleted twice";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind, CoreError::Kind::InvalidInput);
        // The operation takes page index 0, while the message counts pages from 1.
        EXPECT_EQ(e.message, "invalid input: no annotation " + first.id + " on page 1");
    }
}

TEST(AnnotationOperations, InkDrawingsAndErasing) {
    const Data pdf = TavoCore::blankDocument(612, 792);
    const auto drawn = TavoCore::addAnnotation(
        pdf, {0, AnnotationKind::ink({{{10, 10}, {100, 10}}}, 2), {0, 0, 1}, 1, ""});
    const auto drawings = TavoCore::inkDrawings(drawn.pdf, 0);
    // Asserted, not just expected, because the next lines index the first drawing.
    ASSERT_EQ(drawings.size(), 1u);
    EXPECT_EQ(drawings[0].id, drawn.id);
    const auto erased = TavoCore::eraseStrokes(drawings[0].strokes, {{50, 10}}, 5, false);
    EXPECT_TRUE(erased.changed);
    // The point (50, 10) lies on the line from x 10 to x 100, so erasing there leaves a piece on
    // either side.
    EXPECT_EQ(erased.strokes.size(), 2u);
    const Data rewritten = TavoCore::setInkStrokes(drawn.pdf, 0, drawn.id, erased.strokes);
    EXPECT_EQ(TavoCore::inkDrawings(rewritten, 0).at(0).strokes, erased.strokes);
}

}  // namespace
