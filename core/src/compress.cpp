#include "compress.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "incremental.hpp"
#include "security.hpp"

namespace tavocore::compress {
namespace {

constexpr std::uint64_t kMaxPixels = 200'000'000;
// A picture shrinks only when it loses more than 2 % of its size.
constexpr float kShrinkBelow = 0.98f;
constexpr int kMaxTreeDepth = 64;

struct ObjGenHash {
    std::size_t operator()(QPDFObjGen og) const {
        return std::hash<long long>()((static_cast<long long>(og.getObj()) << 16) ^ og.getGen());
    }
};

// Collects decoded bytes and stops the decoding once there are more than `limit`.
class LimitedSink : public Pipeline {
public:
    explicit LimitedSink(std::size_t limit) : Pipeline("limited sink", nullptr), limit_(limit) {}
    void write(unsigned char const* data, size_t len) override {
        if (len > limit_ - std::min(limit_, data_.size())) throw std::length_error("picture data too long");
        data_.insert(data_.end(), data, data + len);
    }
    void finish() override {}
    Bytes& data() { return data_; }

private:
    std::size_t limit_;
    Bytes data_;
};

std::optional<std::uint32_t> dimension(QPDFObjectHandle value) {
    if (!value.isInteger()) return std::nullopt;
    const long long v = value.getIntValue();
    if (v < 1 || v > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

enum class Stored { raw, jpeg };

// The stored form of a filter entry this operation handles.
std::optional<Stored> stored_as(QPDFObjectHandle filter) {
    if (filter.isNull()) return Stored::raw;
    if (filter.isIndirect()) return std::nullopt;
    if (filter.isArray()) {
        if (filter.getArrayNItems() == 0) return Stored::raw;
        if (filter.getArrayNItems() != 1) return std::nullopt;
        filter = filter.getArrayItem(0);
        if (filter.isIndirect()) return std::nullopt;
    }
    if (filter.isNameAndEquals("/FlateDecode")) return Stored::raw;
    if (filter.isNameAndEquals("/DCTDecode")) return Stored::jpeg;
    return std::nullopt;
}

// The longer side of the page's MediaBox: its own, else the nearest up the /Parent
// chain, with four numbers written directly.
std::optional<float> longest_side(QPDFObjectHandle page) {
    auto node = page;
    for (int examined = 0; examined < kMaxTreeDepth; ++examined) {
        if (!node.isDictionary()) return std::nullopt;
        if (node.hasKey("/MediaBox")) {
            auto box = node.getKey("/MediaBox");
            if (!box.isArray()) return std::nullopt;
            std::vector<float> n;
            for (auto item : box.aitems()) {
                if (item.isIndirect()) continue;
                if (auto v = incremental::numeric(item)) n.push_back(static_cast<float>(*v));
            }
            if (n.size() != 4) return std::nullopt;
            return std::max(std::fabs(n[2] - n[0]), std::fabs(n[3] - n[1]));
        }
        auto parent = node.getKey("/Parent");
        if (!parent.isIndirect()) return std::nullopt;
        node = parent;
    }
    return std::nullopt;
}

std::uint32_t rounded_side(float side, float scale) {
    const float v = std::round(side * scale);
    return v < 1 ? 1 : static_cast<std::uint32_t>(std::min(v, 4294967295.0f));
}

export_::Pixels gray(export_::Pixels pixels) {
    if (pixels.channels == 1) return pixels;
    export_::Pixels out{pixels.width, pixels.height, 1, Bytes(std::size_t{pixels.width} * pixels.height)};
    for (std::size_t i = 0; i < out.samples.size(); ++i) {
        const auto* p = &pixels.samples[i * 3];
        out.samples[i] = static_cast<std::uint8_t>((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
    }
    return out;
}

void store_raw(QPDFObjectHandle stream, const export_::Pixels& pixels) {
    auto dict = stream.getDict();
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(pixels.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(pixels.height));
    stream.replaceStreamData(std::string(pixels.samples.begin(), pixels.samples.end()), QPDFObjectHandle::newNull(),
                             QPDFObjectHandle::newNull());
    incremental::flate_if_smaller(stream);
}

void shrink_one(QPDF& pdf, QPDFObjectHandle stream, std::uint32_t target, int quality) {
    auto picture = read(pdf, stream);
    if (!picture) return;
    const auto& px = picture->pixels;
    const float longest = static_cast<float>(std::max(px.width, px.height));
    const float scale = std::min(static_cast<float>(target) / longest, 1.0f);
    const bool shrinks = scale < kShrinkBelow;
    if (!shrinks && !picture->jpeg) return;
    const std::uint32_t width = shrinks ? rounded_side(static_cast<float>(px.width), scale) : px.width;
    const std::uint32_t height = shrinks ? rounded_side(static_cast<float>(px.height), scale) : px.height;

    std::optional<export_::Pixels> mask;
    auto mask_ref = stream.getDict().getKey("/SMask");
    if (shrinks && mask_ref.isIndirect()) {
        auto decoded = mask_ref.isStream() ? read(pdf, mask_ref) : std::nullopt;
        if (!decoded) return;
        mask = resized(gray(std::move(decoded->pixels)), width, height);
    }
    const export_::Pixels pixels = shrinks ? resized(px, width, height) : px;

    if (picture->jpeg) {
        Bytes jpeg;
        try {
            jpeg = export_::encode_jpeg(pixels, quality);
        } catch (const CoreError&) {
            return;
        }
        const auto stored = stream.getRawStreamData()->getSize();
        if (!shrinks && 10 * jpeg.size() > 9 * stored) return;
        auto dict = stream.getDict();
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
        stream.replaceStreamData(std::string(jpeg.begin(), jpeg.end()), QPDFObjectHandle::newName("/DCTDecode"),
                                 QPDFObjectHandle::newNull());
    } else {
        store_raw(stream, pixels);
    }
    if (mask) {
        auto mask_stream = pdf.getObject(mask_ref.getObjGen());
        if (mask_stream.isStream()) store_raw(mask_stream, *mask);
    }
}

}  // namespace

std::optional<int> components(QPDF&, QPDFObjectHandle space) {
    if (space.isNameAndEquals("/DeviceGray")) return 1;
    if (space.isNameAndEquals("/DeviceRGB")) return 3;
    if (space.isArray() && space.getArrayNItems() >= 2 && space.getArrayItem(0).isNameAndEquals("/ICCBased")) {
        auto profile = space.getArrayItem(1);
        if (!profile.isIndirect() || !profile.isStream()) return std::nullopt;
        auto n = profile.getDict().getKey("/N");
        if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3)) return static_cast<int>(n.getIntValue());
    }
    return std::nullopt;
}

std::optional<Decoded> read(QPDF& pdf, QPDFObjectHandle stream) {
    try {
        auto dict = stream.getDict();
        auto image_mask = dict.getKey("/ImageMask");
        if (image_mask.isBool() && image_mask.getBoolValue()) return std::nullopt;
        if (dict.hasKey("/Decode") || dict.hasKey("/Mask")) return std::nullopt;
        auto bits = dict.getKey("/BitsPerComponent");
        if (!bits.isInteger() || bits.getIntValue() != 8) return std::nullopt;
        const auto width = dimension(dict.getKey("/Width"));
        const auto height = dimension(dict.getKey("/Height"));
        if (!width || !height || std::uint64_t{*width} * *height > kMaxPixels) return std::nullopt;
        std::optional<int> channels = 1;
        if (dict.hasKey("/ColorSpace")) channels = components(pdf, dict.getKey("/ColorSpace"));
        if (!channels) return std::nullopt;
        const auto stored = stored_as(dict.getKey("/Filter"));
        if (!stored) return std::nullopt;

        const std::size_t expected = std::size_t{*width} * *height * static_cast<std::size_t>(*channels);
        Decoded out;
        out.jpeg = *stored == Stored::jpeg;
        if (out.jpeg) {
            auto raw = stream.getRawStreamData();
            out.pixels = export_::decode_jpeg(ByteSpan(raw->getBuffer(), raw->getSize()), kMaxPixels, false);
            if (out.pixels.channels != *channels || out.pixels.width != *width || out.pixels.height != *height)
                return std::nullopt;
            return out;
        }
        LimitedSink sink(expected + 16);
        if (!stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false)) return std::nullopt;
        if (sink.data().size() != expected) return std::nullopt;
        out.pixels = {*width, *height, *channels, std::move(sink.data())};
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

export_::Pixels resized(const export_::Pixels& in, std::uint32_t width, std::uint32_t height) {
    export_::Pixels out{width, height, in.channels,
                        Bytes(std::size_t{width} * height * static_cast<std::size_t>(in.channels))};
    const int ok = stbir_resize_uint8_generic(in.samples.data(), static_cast<int>(in.width),
                                              static_cast<int>(in.height), 0, out.samples.data(),
                                              static_cast<int>(width), static_cast<int>(height), 0, in.channels,
                                              STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                                              STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) throw std::runtime_error("resizing failed");
    return out;
}

float longest_page_side(QPDF& pdf) {
    float longest = 0;
    std::vector<QPDFObjectHandle> pages;
    try {
        pages = pdf.getAllPages();
    } catch (const std::exception&) {
        return 0;
    }
    for (const auto& page : pages) {
        try {
            if (auto side = longest_side(page)) longest = std::max(longest, *side);
        } catch (const std::exception&) {
        }
    }
    return longest;
}

void shrink_pictures(QPDF& pdf, std::uint32_t target, int quality) {
    const auto objects = pdf.getAllObjects();
    std::unordered_set<QPDFObjGen, ObjGenHash> masks;
    for (auto object : objects) {
        if (!object.isStream()) continue;
        auto mask = object.getDict().getKey("/SMask");
        if (mask.isIndirect()) masks.insert(mask.getObjGen());
    }
    for (auto object : objects) {
        if (!object.isStream() || masks.count(object.getObjGen())) continue;
        if (!object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) continue;
        try {
            shrink_one(pdf, object, target, quality);
        } catch (const std::exception&) {
            // A picture that can't be handled stays as it was.
        }
    }
}

Bytes compress(ByteSpan pdf, const CompressOptions& options) {
    auto doc = security::load_plain(pdf);
    QPDF& q = doc.pdf();
    incremental::object_model([&] {
        if (options.image_dpi > 0) {
            const float longest = longest_page_side(q);
            const float inches = longest > 0 ? longest / 72 : 11;
            const float pixels = std::max(options.image_dpi * inches, 16.0f);
            const std::uint32_t target =
                pixels >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(pixels);
            shrink_pictures(q, target, std::clamp<int>(options.jpeg_quality, 1, 100));
        }
        for (auto object : q.getAllObjects())
            if (object.isStream()) incremental::flate_if_smaller(object);
    });
    Bytes out;
    try {
        QPDFWriter writer(q);
        writer.setOutputMemory();
        // Object streams of at most 100 objects each, and a cross-reference stream.
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setMinimumPDFVersion("1.5");
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        out.assign(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
    } catch (const std::exception& error) {
        throw incremental::save_error(error);
    }
    if (out.size() < pdf.size()) return out;
    return Bytes(pdf.begin(), pdf.end());
}

}  // namespace tavocore::compress
