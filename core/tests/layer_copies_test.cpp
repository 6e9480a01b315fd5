// Pages copied out of a document of layers, or into one: they show and hide their
// layers as their source does.
#include "pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "support/objmodel_fixtures.hpp"
#include "support/page_pixels.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using tavotest::page_markers;

namespace {

// Three pages drawing in layers: page 1 in a hidden and a shown one, page 2 in the
// shown one, page 3 in a locked one, by an annotation.
Bytes layered_pages() {
    QPDF q;
    q.emptyPDF();
    auto layer = [&](const char* name) {
        return q.makeIndirectObject(QPDFObjectHandle::parse(std::string("<< /Type /OCG /Name (") + name + ") >>"));
    };
    auto hidden = layer("Hidden"), shown = layer("Shown"), other = layer("Other");
    auto properties = QPDFObjectHandle::parse(
        "<< /OCGs [] /D << /Name (Default) /BaseState /ON /OFF [] /Locked [] /Order [(Layers)] /RBGroups [[]] >> >>");
    for (auto& each : {hidden, shown, other}) {
        properties.getKey("/OCGs").appendItem(each);
        properties.getKey("/D").getKey("/Order").appendItem(each);
        properties.getKey("/D").getKey("/RBGroups").getArrayItem(0).appendItem(each);
    }
    properties.getKey("/D").getKey("/OFF").appendItem(hidden);
    properties.getKey("/D").getKey("/Locked").appendItem(other);
    properties.getKey("/D").replaceKey("/Order",
                                       QPDFObjectHandle::newArray({properties.getKey("/D").getKey("/Order")}));
    q.getRoot().replaceKey("/OCProperties", properties);
    QPDFPageDocumentHelper helper(q);
    const char* contents[] = {"/OC /h BDC 0 0 1 rg 0 0 100 100 re f EMC /OC /s BDC 1 0 0 rg 100 100 50 50 re f EMC",
                              "/OC /s BDC 1 0 0 rg 0 0 100 100 re f EMC", ""};
    for (int i = 0; i < 3; ++i) {
        auto page =
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] /Resources << /Properties << >> >> >>");
        if (i == 0) page.getKey("/Resources").getKey("/Properties").replaceKey("/h", hidden);
        if (i < 2) page.getKey("/Resources").getKey("/Properties").replaceKey("/s", shown);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, contents[i]));
        helper.addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    }
    auto square = QPDFObjectHandle::newStream(&q, "0 1 0 rg 0 0 50 50 re f");
    square.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 50 50] >>"));
    auto annotation = q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] /AP << >> >>"));
    annotation.getKey("/AP").replaceKey("/N", square);
    annotation.replaceKey("/OC", other);
    auto last = q.getAllPages().back();
    last.replaceKey("/Annots", QPDFObjectHandle::newArray({annotation}));
    return tavotest::written(q);
}

// The names of the layers a list names, in order.
std::vector<std::string> layer_names(QPDFObjectHandle list) {
    std::vector<std::string> out;
    for (auto& each : list.getArrayAsVector()) out.push_back(each.getKey("/Name").getUTF8Value());
    return out;
}

// A one-page document drawing a square in a layer of each of `letters`' names, with
// the layer properties `properties`, in which `@X` is the reference of layer X and
// `@1`, `@2`... those of `objects`: each a value, or, after "stream ", a stream's
// dictionary.
Bytes squares_in_layers(const std::string& letters, const std::string& properties,
                        const std::vector<std::string>& objects = {}) {
    QPDF q;
    q.emptyPDF();
    std::map<std::string, std::string> refs;
    std::map<char, QPDFObjectHandle> layers;
    for (char c : letters) {
        layers[c] = q.makeIndirectObject(QPDFObjectHandle::parse(std::string("<< /Type /OCG /Name (") + c + ") >>"));
        refs[std::string("@") + c] = std::to_string(layers[c].getObjectID()) + " 0 R";
    }
    std::vector<QPDFObjectHandle> made;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        made.push_back(objects[i].rfind("stream ", 0) == 0 ? QPDFObjectHandle::newStream(&q, "")
                                                           : q.makeIndirectObject(QPDFObjectHandle::newNull()));
        refs["@" + std::to_string(i + 1)] = std::to_string(made.back().getObjectID()) + " 0 R";
    }
    auto filled = [&](std::string text) {
        for (auto& [name, ref] : refs)
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + ref.size()))
                text.replace(at, name.size(), ref);
        return QPDFObjectHandle::parse(&q, text);
    };
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (made[i].isStream()) made[i].replaceDict(filled(objects[i].substr(7)));
        else q.replaceObject(made[i].getObjGen(), filled(objects[i]));
    }
    q.getRoot().replaceKey("/OCProperties", filled(properties));
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] /Resources << /Properties << >> >> >>");
    std::string contents;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        page.getKey("/Resources").getKey("/Properties").replaceKey(std::string("/") + letters[i], layers[letters[i]]);
        contents +=
            std::string("/OC /") + letters[i] + " BDC 1 0 0 rg " + std::to_string(i * 25) + " 0 20 20 re f EMC\n";
    }
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, contents));
    QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    return tavotest::written(q);
}

// The letters of `squares_in_layers` whose squares page `page` shows.
std::string shown_squares(const Bytes& pdf, int page, const std::string& letters) {
    auto bitmap = tavotest::render_page(pdf, page);
    std::string out;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const auto x = static_cast<std::uint32_t>(i * 25 + 10), y = bitmap.height - 10;
        const auto* pixel = &bitmap.rgba[(y * bitmap.width + x) * 4];
        if (pixel[0] > 200 && pixel[1] < 80) out += letters[i];
    }
    return out;
}

}  // namespace

// A part shows and hides its pages' layers as the source does: its layer
// properties name the layers it holds (and only those), each on or off, locked,
// ordered and grouped as in the source.
TEST(SplitAndExtract, APartShowsAndHidesItsLayersAsTheSourceDoes) {
    const Bytes source = layered_pages();

    const auto names = layer_names;
    struct Case {
        const char* name;
        Bytes part;
        std::vector<int> pages;
        std::vector<std::string> layers, off, locked;
    };
    const auto singles = split_every(source, 1);
    const Case cases[] = {
        {"page 1 alone", singles.at(0), {0}, {"Hidden", "Shown"}, {"Hidden"}, {}},
        {"page 2 alone", singles.at(1), {1}, {"Shown"}, {}, {}},
        {"page 3 alone", singles.at(2), {2}, {"Other"}, {}, {"Other"}},
        {"pages 1 and 3 extracted",
         pages::extract_pages(source, {0, 2}),
         {0, 2},
         {"Hidden", "Shown", "Other"},
         {"Hidden"},
         {"Other"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = tavotest::open_qpdf(c.part);
        auto carried = read->getRoot().getKey("/OCProperties");
        ASSERT_TRUE(carried.isDictionary());
        EXPECT_EQ(names(carried.getKey("/OCGs")), c.layers);
        auto config = carried.getKey("/D");
        EXPECT_EQ(names(config.getKey("/OFF")), c.off);
        EXPECT_EQ(names(config.getKey("/Locked")), c.locked);
        EXPECT_EQ(names(config.getKey("/RBGroups").getArrayItem(0)), c.layers);
        auto order = config.getKey("/Order").getArrayItem(0);
        EXPECT_EQ(order.getArrayItem(0).getUTF8Value(), "Layers");
        EXPECT_EQ(order.getArrayNItems(), static_cast<int>(c.layers.size()) + 1);
        EXPECT_EQ(config.getKey("/Name").getUTF8Value(), "Default");
        EXPECT_TRUE(config.getKey("/BaseState").isNameAndEquals("/ON"));
        for (std::size_t p = 0; p < c.pages.size(); ++p)
            EXPECT_EQ(tavotest::render_page(c.part, static_cast<int>(p)).rgba,
                      tavotest::render_page(source, c.pages[p]).rgba);
        EXPECT_THAT(tavotest::reference_faults(c.part), testing::IsEmpty());
        auto check = tavotest::qpdf_cli(c.part, "--check");
        EXPECT_EQ(check.status, 0) << check.output;
    }
}

// Pages inserted from a document of layers show and hide them as it did: the layers
// join those of the document they go to, on or off as they were, after its own.
TEST(InsertPagesFrom, InsertedPagesShowAndHideTheirLayersAsTheirDocumentDid) {
    const Bytes layered = layered_pages();
    // A document of its own layer, every layer off but those named on.
    Bytes own_layer = [] {
        auto made = tavotest::open_qpdf(tavotest::make_text_pdf({"A", "B"}));
        auto mine = made->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Mine) >>"));
        auto properties = QPDFObjectHandle::parse("<< /OCGs [] /D << /BaseState /OFF /ON [] /Order [] >> >>");
        for (const char* key : {"/OCGs"}) properties.getKey(key).appendItem(mine);
        properties.getKey("/D").getKey("/ON").appendItem(mine);
        properties.getKey("/D").getKey("/Order").appendItem(mine);
        made->getRoot().replaceKey("/OCProperties", made->makeIndirectObject(properties));
        return tavotest::write_qpdf(*made);
    }();
    struct Case {
        const char* name;
        Bytes into;
        Bytes other;
        std::vector<std::string> layers, on, off;
    };
    const auto locked = tavotest::qpdf_encrypt(layered, tavotest::Legacy::Aes256, "", "owner");
    const Case cases[] = {
        {"into a document without layers",
         tavotest::make_text_pdf({"A", "B"}),
         layered,
         {"Hidden", "Shown", "Other"},
         {},
         {"Hidden"}},
        {"from a protected document",
         tavotest::make_text_pdf({"A", "B"}),
         locked,
         {"Hidden", "Shown", "Other"},
         {},
         {"Hidden"}},
        {"into a document of layers off but those on",
         own_layer,
         layered,
         {"Mine", "Hidden", "Shown", "Other"},
         {"Mine", "Shown", "Other"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto merged = insert_pages_from(c.into, c.other, 1);
        auto read = tavotest::open_qpdf(merged);
        auto properties = read->getRoot().getKey("/OCProperties");
        ASSERT_TRUE(properties.isDictionary());
        EXPECT_EQ(layer_names(properties.getKey("/OCGs")), c.layers);
        auto config = properties.getKey("/D");
        auto listed = [&](const char* key) {
            return config.getKey(key).isArray() ? layer_names(config.getKey(key)) : std::vector<std::string>{};
        };
        EXPECT_EQ(listed("/ON"), c.on);
        EXPECT_EQ(listed("/OFF"), c.off);
        EXPECT_EQ(listed("/Locked"), std::vector<std::string>{"Other"});
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(tavotest::render_page(merged, 1 + p).rgba, tavotest::render_page(layered, p).rgba);
        EXPECT_EQ(page_markers(merged).front(), "A");
        EXPECT_THAT(tavotest::reference_faults(merged), testing::IsEmpty());
        auto check = tavotest::qpdf_cli(merged, "--check");
        EXPECT_EQ(check.status, 0) << check.output;
    }
}

// Layer properties an ordinary reading can't take at their word: lists of the order
// naming one another twice over at every level (read once each, not 2^40 times),
// labels and usages held as objects (copied, not left naming the source's numbers),
// a source the object model reads with a fault (PDFium copies the part), and a
// document whose list of layers shown is its list of all layers.
TEST(SplitAndExtract, LayerPropertiesOutOfTheOrdinaryCarryOverAsTheyRead) {
    auto made = tavotest::open_qpdf(layered_pages());
    auto properties = made->getRoot().getKey("/OCProperties");
    auto config = properties.getKey("/D");
    auto hidden = properties.getKey("/OCGs").getArrayItem(0);
    // Forty levels of lists, each naming the next twice, the last the hidden layer.
    auto list = made->makeIndirectObject(QPDFObjectHandle::newArray({hidden}));
    for (int level = 0; level < 40; ++level) list = made->makeIndirectObject(QPDFObjectHandle::newArray({list, list}));
    auto label = made->makeIndirectObject(QPDFObjectHandle::newString("Labelled"));
    auto labelled = QPDFObjectHandle::newArray({label});
    for (auto each : properties.getKey("/OCGs").getArrayAsVector()) labelled.appendItem(each);
    config.replaceKey("/Order", QPDFObjectHandle::newArray({list, labelled}));
    auto usage = QPDFObjectHandle::parse("<< /Event /View >>");
    usage.replaceKey("/Category", made->makeIndirectObject(QPDFObjectHandle::parse("[/View]")));
    usage.replaceKey("/OCGs", properties.getKey("/OCGs"));
    config.replaceKey("/AS", QPDFObjectHandle::newArray({usage}));
    tavotest::WriteOptions plain;
    plain.compress = false;
    const Bytes source = tavotest::write_qpdf(*made, plain);
    // The same with a stream's length a few bytes short: QPDF reads it with a warning.
    std::string text(source.begin(), source.end());
    const auto length = text.find("/Length ");
    ASSERT_NE(length, std::string::npos);
    const auto digits = text.find_first_of("0123456789", length);
    const auto end = text.find_first_not_of("0123456789", digits);
    const auto value = std::stoi(text.substr(digits, end - digits));
    text.replace(digits, end - digits, std::to_string(value - 3));
    const Bytes faulty(text.begin(), text.end());

    for (const auto* from : {&source, &faulty}) {
        SCOPED_TRACE(from == &source ? "read as PDFium reads it" : "read with a fault");
        const auto part = split_every(*from, 1).at(0);
        auto read = tavotest::open_qpdf(part);
        auto carried = read->getRoot().getKey("/OCProperties");
        ASSERT_TRUE(carried.isDictionary());
        auto order = carried.getKey("/D").getKey("/Order");
        // The first list leads to the hidden layer through one list at each level.
        auto at = order.getArrayItem(0);
        int levels = 0;
        while (at.isArray() && at.getArrayNItems() == 1 && at.getArrayItem(0).isArray()) {
            at = at.getArrayItem(0);
            ++levels;
        }
        EXPECT_EQ(levels, 40);
        EXPECT_EQ(layer_names(at), std::vector<std::string>{"Hidden"});
        auto second = order.getArrayItem(1);
        ASSERT_TRUE(second.getArrayItem(0).isString());
        EXPECT_EQ(second.getArrayItem(0).getUTF8Value(), "Labelled");
        EXPECT_EQ(layer_names(carried.getKey("/D").getKey("/OFF")), std::vector<std::string>{"Hidden"});
        auto category = carried.getKey("/D").getKey("/AS").getArrayItem(0).getKey("/Category");
        ASSERT_TRUE(category.isArray());
        EXPECT_TRUE(category.getArrayItem(0).isNameAndEquals("/View"));
        EXPECT_EQ(tavotest::render_page(part, 0).rgba, tavotest::render_page(source, 0).rgba);
        EXPECT_THAT(tavotest::reference_faults(part), testing::IsEmpty());
    }

    // Pages inserted into a document whose /ON is its /OCGs, every layer off but those
    // on: the inserted hidden layer stays hidden.
    auto into = tavotest::open_qpdf(tavotest::make_text_pdf({"A"}));
    auto mine = into->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Mine) >>"));
    auto all = into->makeIndirectObject(QPDFObjectHandle::newArray({mine}));
    auto own = QPDFObjectHandle::parse("<< /D << /BaseState /OFF >> >>");
    own.replaceKey("/OCGs", all);
    own.getKey("/D").replaceKey("/ON", all);
    into->getRoot().replaceKey("/OCProperties", own);
    const auto merged = insert_pages_from(tavotest::write_qpdf(*into), layered_pages(), 1);
    auto read = tavotest::open_qpdf(merged);
    auto joined = read->getRoot().getKey("/OCProperties");
    EXPECT_EQ(layer_names(joined.getKey("/OCGs")), (std::vector<std::string>{"Mine", "Hidden", "Shown", "Other"}));
    EXPECT_EQ(layer_names(joined.getKey("/D").getKey("/ON")), (std::vector<std::string>{"Mine", "Shown", "Other"}));
    EXPECT_EQ(tavotest::render_page(merged, 1).rgba, tavotest::render_page(layered_pages(), 0).rgba);
}

// PDFium draws with the first alternate configuration meant for viewing where there
// is one, not the default: pages inserted from a document, or into one, with such a
// configuration show their layers as their document did, and the document's own
// pages keep showing theirs.
TEST(InsertPagesFrom, InsertedPagesShowTheirLayersAsTheConfigurationForViewingHadThem) {
    // `layered_pages` with a configuration for viewing that hides or shows what `/D` does not.
    auto with_view = [](const char* intent, bool hide_shown) {
        auto made = tavotest::open_qpdf(layered_pages());
        auto properties = made->getRoot().getKey("/OCProperties");
        auto layers = properties.getKey("/OCGs");
        auto view = QPDFObjectHandle::parse(std::string("<< /Name (Viewing) /Intent ") + intent + " /OFF [] >>");
        // Shows the layer `/D` hides, and hides the one it shows.
        view.getKey("/OFF").appendItem(layers.getArrayItem(hide_shown ? 1 : 2));
        properties.replaceKey("/Configs", QPDFObjectHandle::newArray({QPDFObjectHandle::parse("<< /Name (Other) >>"),
                                                                      made->makeIndirectObject(view)}));
        return tavotest::write_qpdf(*made);
    };
    // A document of its own layer drawn on its first page, shown by `/D` and hidden by a
    // configuration for viewing that shows every layer but those it lists off.
    auto own = [](bool view_config) {
        auto made = tavotest::open_qpdf(tavotest::make_text_pdf({"A", "B"}));
        auto mine = made->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Mine) >>"));
        auto properties = QPDFObjectHandle::parse("<< /OCGs [] /D << /Order [] >> >>");
        properties.getKey("/OCGs").appendItem(mine);
        properties.getKey("/D").getKey("/Order").appendItem(mine);
        if (view_config) {
            auto view = QPDFObjectHandle::parse("<< /Intent [/Design /View] /OFF [] >>");
            view.getKey("/OFF").appendItem(mine);
            properties.replaceKey("/Configs", QPDFObjectHandle::newArray({view}));
        }
        made->getRoot().replaceKey("/OCProperties", properties);
        auto page = made->getAllPages().front();
        page.getKey("/Resources").replaceKey("/Properties", QPDFObjectHandle::newDictionary());
        page.getKey("/Resources").getKey("/Properties").replaceKey("/m", mine);
        page.addPageContents(QPDFObjectHandle::newStream(made.get(), "/OC /m BDC 0 0 1 rg 0 0 300 300 re f EMC"),
                             false);
        return tavotest::write_qpdf(*made);
    };
    struct Case {
        const char* name;
        Bytes into, other;
    };
    const Case cases[] = {
        {"from a document viewed with another configuration", own(false), with_view("/View", true)},
        {"from one whose configuration is for every use", own(false), with_view("/All", false)},
        {"into a document viewed with another configuration", own(true), layered_pages()},
        {"from one into one, each viewed with another configuration", own(true), with_view("[/Design /View]", true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture means what it says: PDFium draws the other document's first page
        // unlike it draws the same without its alternate configurations.
        if (c.other != layered_pages()) {
            ASSERT_FALSE(tavotest::render_page(c.other, 0).rgba == tavotest::render_page(layered_pages(), 0).rgba);
        }
        const auto merged = insert_pages_from(c.into, c.other, 1);
        EXPECT_TRUE(tavotest::render_page(merged, 0).rgba == tavotest::render_page(c.into, 0).rgba) << "its own page";
        for (int p = 0; p < 3; ++p)
            EXPECT_TRUE(tavotest::render_page(merged, 1 + p).rgba == tavotest::render_page(c.other, p).rgba)
                << "inserted page " << p + 1;
        EXPECT_THAT(tavotest::reference_faults(merged), testing::IsEmpty());
        auto check = tavotest::qpdf_cli(merged, "--check");
        EXPECT_EQ(check.status, 0) << check.output;
    }
}

// Readers list a document's layers in its order: where either document has one, the
// result lists both sides' layers, each side's in its own order, else as it lists them.
TEST(InsertPagesFrom, InsertedLayersAreListedAfterTheDocumentsOwnWhereEitherHasAnOrder) {
    auto own = [](bool ordered) {
        auto made = tavotest::open_qpdf(tavotest::make_text_pdf({"A"}));
        auto mine = made->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Mine) >>"));
        auto properties = QPDFObjectHandle::parse("<< /OCGs [] /D << >> >>");
        properties.getKey("/OCGs").appendItem(mine);
        if (ordered) properties.getKey("/D").replaceKey("/Order", QPDFObjectHandle::newArray({mine}));
        made->getRoot().replaceKey("/OCProperties", properties);
        return tavotest::write_qpdf(*made);
    };
    const Bytes unordered_source = [] {
        auto made = tavotest::open_qpdf(layered_pages());
        made->getRoot().getKey("/OCProperties").getKey("/D").removeKey("/Order");
        return tavotest::write_qpdf(*made);
    }();
    // An order's entries: a layer's name, or its list's entries in brackets.
    std::function<std::string(QPDFObjectHandle)> listed = [&](QPDFObjectHandle order) {
        if (!order.isArray()) return std::string("none");
        std::string out;
        for (auto& each : order.getArrayAsVector()) {
            if (!out.empty()) out += ' ';
            out += each.isArray()    ? "[" + listed(each) + "]"
                   : each.isString() ? "'" + each.getUTF8Value() + "'"
                                     : each.getKey("/Name").getUTF8Value();
        }
        return out;
    };
    struct Case {
        const char* name;
        Bytes into, other;
        std::string order;
    };
    const Case cases[] = {
        {"both ordered", own(true), layered_pages(), "Mine ['Layers' Hidden Shown Other]"},
        {"into a document without an order", own(false), layered_pages(), "Mine ['Layers' Hidden Shown Other]"},
        {"from a document without an order", own(true), unordered_source, "Mine Hidden Shown Other"},
        {"neither ordered", own(false), unordered_source, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = tavotest::open_qpdf(insert_pages_from(c.into, c.other, 1));
        EXPECT_EQ(listed(read->getRoot().getKey("/OCProperties").getKey("/D").getKey("/Order")), c.order);
    }
}

// Configurations as PDFium reads them, however they are held: a configuration in a
// stream, an indirect list of alternates holding them directly, a base state written
// as a string. The inserted page shows what it showed in its document, the
// document's own page what it showed before, and a part of either its page.
TEST(InsertPagesFrom, LayerConfigurationsHeldOutOfTheOrdinaryShowAsPdfiumReadThem) {
    struct Case {
        const char* name;
        std::string own, own_properties;
        std::vector<std::string> own_objects;
        std::string theirs, their_properties;
        std::vector<std::string> their_objects;
    };
    const Case cases[] = {
        {"into alternates held in an object, each held in it",
         "MN",
         "<< /OCGs [@M @N] /D << >> /Configs @1 >>",
         {"[<< /Intent /View /OFF [@N] >>]"},
         "ABC",
         "<< /OCGs [@A @B @C] /D << /OFF [@A] >> >>",
         {}},
        {"from a document viewed with a configuration in a stream",
         "MN",
         "<< /OCGs [@M @N] /D << >> >>",
         {},
         "ABC",
         "<< /OCGs [@A @B @C] /D << /OFF [@A] >> /Configs [@1] >>",
         {"stream << /Intent /View /OFF [@B] >>"}},
        {"into a document viewed with a configuration in a stream",
         "MN",
         "<< /OCGs [@M @N] /D << >> /Configs [@1] >>",
         {"stream << /Intent /View /OFF [@N] >>"},
         "ABC",
         "<< /OCGs [@A @B @C] /D << /OFF [@A] >> >>",
         {}},
        {"into a document whose default configuration is a stream",
         "MN",
         "<< /OCGs [@M @N] /D @1 >>",
         {"stream << /OFF [@N] >>"},
         "ABC",
         "<< /OCGs [@A @B @C] /D << /OFF [@A] >> >>",
         {}},
        {"from a document whose base state is a string",
         "MN",
         "<< /OCGs [@M @N] /D << >> >>",
         {},
         "ABC",
         "<< /OCGs [@A @B @C] /D << /BaseState (OFF) /ON [@B] >> >>",
         {}},
        {"into a document whose base state is a string",
         "MN",
         "<< /OCGs [@M @N] /D << /BaseState (OFF) /ON [@M] >> >>",
         {},
         "ABC",
         "<< /OCGs [@A @B @C] /D << /OFF [@A] >> >>",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto into = squares_in_layers(c.own, c.own_properties, c.own_objects);
        const auto other = squares_in_layers(c.theirs, c.their_properties, c.their_objects);
        Bytes merged;
        EXPECT_NO_THROW(merged = insert_pages_from(into, other, 1));
        if (merged.empty()) continue;
        EXPECT_EQ(shown_squares(merged, 0, c.own), shown_squares(into, 0, c.own));
        EXPECT_EQ(shown_squares(merged, 1, c.theirs), shown_squares(other, 0, c.theirs));
        // A part of either shows what its page showed.
        EXPECT_EQ(shown_squares(split_every(into, 1).at(0), 0, c.own), shown_squares(into, 0, c.own));
        EXPECT_EQ(shown_squares(split_every(other, 1).at(0), 0, c.theirs), shown_squares(other, 0, c.theirs));
        EXPECT_THAT(tavotest::reference_faults(merged), testing::IsEmpty());
        auto check = tavotest::qpdf_cli(merged, "--check");
        EXPECT_EQ(check.status, 0) << check.output;
    }
}
