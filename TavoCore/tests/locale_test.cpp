// Engine calls read and write numbers the same way whatever locale the host chose.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "TavoCore.hpp"

namespace {

// Changes the locale of the whole process for its lifetime. Restoring it in the destructor also
// covers a test that leaves early through a failed assertion or a skip.
class CommaLocale {
public:
    CommaLocale() {
        const char* old = std::setlocale(LC_ALL, nullptr);
        // The text belongs to the C library and a later setlocale call may overwrite it, so it is
        // copied before the loop.
        previous_ = old ? old : "C";
        // setlocale returns null and changes nothing for a locale that isn't installed, so the
        // first name that works wins.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (std::setlocale(LC_ALL, name)) {
                active_ = true;
                break;
            }
    }
    ~CommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

TEST(EngineLocale, FractionsRoundTripUnderACommaLocale) {
    CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma is installed";
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");

    const TavoCore::Data pdf = TavoCore::blankDocument(612.5f, 792);
    const std::vector<std::vector<TavoCore::PagePoint>> strokes{{{10.25f, 20.5f}, {100.75f, 30.125f}}};
    const auto drawn = TavoCore::addAnnotation(pdf, {0, TavoCore::AnnotationKind::ink(strokes, 2.5f), {0, 0, 1}, 1, ""});
    const auto drawings = TavoCore::inkDrawings(drawn.pdf, 0);
    ASSERT_EQ(drawings.size(), 1u);
    // Exact comparison is fair here: fractions such as 10.25 and 30.125 have exact binary forms.
    EXPECT_EQ(drawings[0].strokes, strokes);
}

}  // namespace
