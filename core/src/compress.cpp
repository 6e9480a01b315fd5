/*
 * Makes a PDF smaller by scaling its pictures down to a pixel size derived from the longest page,
 * re-encoding JPEGs, compressing other stream data and rewriting the file with object streams.
 * Each picture passes through three stages linked by a job record: it is read from the document,
 * its samples are decoded and resized, and the result is written back. Only the middle stage runs
 * on several threads, since it touches nothing but its own job; the document stays with the
 * calling thread. A picture that doesn't fit the supported forms, or fails at a stage before
 * writing, keeps its data. The input bytes are returned when the rewritten file isn't smaller.
 */
#include "compress.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "incremental.hpp"
#include "loading.hpp"
#include "security.hpp"

namespace tavocore::compress {
namespace {

// Bounds the memory one picture can claim: at three channels this many pixels decode to
// 600,000,000 bytes. It is applied to the dictionary's size and again when a JPEG is decoded.
constexpr std::uint64_t kMaxPixels = 200'000'000;
// A picture shrinks only when it loses more than 2 % of its size.
constexpr float kShrinkBelow = 0.98f;
// Ends the walk up the /Parent chain even when a damaged file makes that chain a loop.
constexpr int kMaxTreeDepth = 64;

struct ObjGenHash {
    // The shift leaves the low 16 bits for the generation number, so object 5 generation 0 and
    // object 5 generation 1 hash different values.
    std::size_t operator()(QPDFObjGen og) const {
        return std::hash<long long>()((static_cast<long long>(og.getObj()) << 16) ^ og.getGen());
    }
};

// Collects decoded bytes and stops the decoding once there are more than `limit`.
class LimitedSink : public Pipeline {
public:
    explicit LimitedSink(std::size_t limit) : Pipeline("limited sink", nullptr), limit_(limit) {}
    void write(unsigned char const* data, size_t len) override {
        // Comparing with the room left, rather than adding len to the size, can't wrap around. The
        // chunk that would pass the limit is refused before any of it is stored.
        if (len > limit_ - std::min(limit_, data_.size())) throw std::length_error("picture data too long");
        data_.insert(data_.end(), data, data + len);
    }
    // The sink is the last pipeline in its chain, so there is no next one to pass the end on to.
    void finish() override {}
    Bytes& data() { return data_; }

private:
    std::size_t limit_;
    Bytes data_;
};

// Accepts 1 to 4294967295, the range that fits the return type without truncation; zero, negative
// and non-integer values give nothing.
std::optional<std::uint32_t> dimension(QPDFObjectHandle value) {
    if (!value.isInteger()) return std::nullopt;
    const long long v = value.getIntValue();
    if (v < 1 || v > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

enum class Stored { raw, jpeg };

// The stored form of a filter entry this operation handles.
std::optional<Stored> stored_as(QPDFObjectHandle filter) {
    // A missing key reads as null in QPDF, so a stream without a filter counts as raw samples.
    if (filter.isNull()) return Stored::raw;
    if (filter.isIndirect()) return std::nullopt;
    if (filter.isArray()) {
        if (filter.getArrayNItems() == 0) return Stored::raw;
        // A chain such as Flate over DCT is refused, because the rest of the code handles one
        // filter at most.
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
                // An indirect or non-numeric entry is left out here, so the count check below
                // rejects the whole box instead of measuring a partial one.
                if (item.isIndirect()) continue;
                if (auto v = incremental::numeric(item)) n.push_back(static_cast<float>(*v));
            }
            if (n.size() != 4) return std::nullopt;
            // The absolute differences make the order of the corners irrelevant: [0 0 612 792] and
            // [612 792 0 0] both give 792.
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
    // A very thin picture keeps at least one pixel: a side of 10 at scale 0.04 rounds to 0 and
    // becomes 1.
    return v < 1 ? 1 : static_cast<std::uint32_t>(std::min(v, 4294967295.0f));
}

export_::Pixels gray(export_::Pixels pixels) {
    if (pixels.channels == 1) return pixels;
    export_::Pixels out{pixels.width, pixels.height, 1, Bytes(std::size_t{pixels.width} * pixels.height)};
    for (std::size_t i = 0; i < out.samples.size(); ++i) {
        const auto* p = &pixels.samples[i * 3];
        // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255 and pure
        // red gives (76245 + 500) / 1000 = 76. Three samples per pixel are assumed, which holds
        // because the pictures read here have one or three channels.
        out.samples[i] = static_cast<std::uint8_t>((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
    }
    return out;
}

void store_raw(QPDFObjectHandle stream, const export_::Pixels& pixels) {
    auto dict = stream.getDict();
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(pixels.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(pixels.height));
    // The null filter and parameters drop the old ones, which no longer describe these plain
    // samples. The compression that follows therefore starts from unfiltered data.
    stream.replaceStreamData(std::string(pixels.samples.begin(), pixels.samples.end()), QPDFObjectHandle::newNull(),
                             QPDFObjectHandle::newNull());
    incremental::flate_if_smaller(stream);
}

// What the dictionary says of a picture this operation handles.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    Stored stored = Stored::raw;
};

std::optional<Picture> inspect(QPDF& pdf, QPDFObjectHandle stream) {
    auto dict = stream.getDict();
    auto image_mask = dict.getKey("/ImageMask");
    if (image_mask.isBool() && image_mask.getBoolValue()) return std::nullopt;
    // Both entries depend on the sample values, and /Mask can hold exact colours to hide, which
    // resampling or a new JPEG encoding would change.
    if (dict.hasKey("/Decode") || dict.hasKey("/Mask")) return std::nullopt;
    auto bits = dict.getKey("/BitsPerComponent");
    if (!bits.isInteger() || bits.getIntValue() != 8) return std::nullopt;
    const auto width = dimension(dict.getKey("/Width"));
    const auto height = dimension(dict.getKey("/Height"));
    // The product is taken in 64 bits, so two large 32-bit sides can't wrap to a small number.
    // 20000 × 10000 is exactly the limit and still passes.
    if (!width || !height || std::uint64_t{*width} * *height > kMaxPixels) return std::nullopt;
    std::optional<int> channels = 1;
    if (dict.hasKey("/ColorSpace")) channels = components(pdf, dict.getKey("/ColorSpace"));
    if (!channels) return std::nullopt;
    const auto stored = stored_as(dict.getKey("/Filter"));
    if (!stored) return std::nullopt;
    return Picture{*width, *height, *channels, *stored};
}

// A JPEG's samples, decoded at a scale no smaller than min_width × min_height (0 × 0:
// its full size); nothing when they aren't what the dictionary says.
std::optional<export_::Pixels> jpeg_pixels(ByteSpan data, const Picture& picture, std::uint32_t min_width,
                                           std::uint32_t min_height) {
    try {
        auto scaled = export_::decode_jpeg_scaled(data, kMaxPixels, min_width, min_height);
        // The JPEG's own full frame size is compared, not the size of the decoded pixels, since
        // those may already be scaled down.
        if (scaled.pixels.channels != picture.channels || scaled.frame_width != picture.width ||
            scaled.frame_height != picture.height)
            return std::nullopt;
        return std::move(scaled.pixels);
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

// A raw picture's samples, decoded through its filter no further than they can go.
std::optional<export_::Pixels> raw_pixels(QPDFObjectHandle stream, const Picture& picture) {
    const std::size_t expected =
        std::size_t{picture.width} * picture.height * static_cast<std::size_t>(picture.channels);
    // The 16 spare bytes let a slightly long stream finish decoding, while a far longer one is
    // stopped early. The exact size check below still refuses both: for 100 × 50 with three
    // channels only 15000 bytes pass.
    LimitedSink sink(expected + 16);
    try {
        if (!stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (sink.data().size() != expected) return std::nullopt;
    return export_::Pixels{picture.width, picture.height, picture.channels, std::move(sink.data())};
}

Bytes raw_data(QPDFObjectHandle stream) {
    auto raw = stream.getRawStreamData();
    return Bytes(raw->getBuffer(), raw->getBuffer() + raw->getSize());
}

// One picture: read from the document on the calling thread, its pixel work done on
// any thread, written back on the calling thread.
struct Job {
    // The fields down to mask_id are filled while preparing; done, jpeg and pixels are results,
    // and they count only once done is true.
    QPDFObjectHandle stream;
    Picture picture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool shrinks = false;
    Bytes stored;                         // a JPEG picture's data
    std::optional<export_::Pixels> raw;   // a raw picture's samples
    std::optional<export_::Pixels> mask;  // its soft mask, when the picture shrinks
    QPDFObjGen mask_id;
    bool done = false;
    Bytes jpeg;
    export_::Pixels pixels;
};

// Decides the new size and copies everything the worker needs out of the document. The target caps
// the longer side: 3000 × 2000 with a target of 1500 gives scale 0.5 and 1500 × 1000. With a
// target of 2950 the scale is about 0.983, which doesn't count as shrinking.
std::optional<Job> prepare(QPDF& pdf, QPDFObjectHandle stream, std::uint32_t target) {
    auto found = inspect(pdf, stream);
    if (!found) return std::nullopt;
    Job job{stream, *found};
    const float longest = static_cast<float>(std::max(found->width, found->height));
    const float scale = std::min(static_cast<float>(target) / longest, 1.0f);
    job.shrinks = scale < kShrinkBelow;
    // At an unchanged size a raw picture has nothing to gain here, whereas a JPEG goes on, as a
    // lower quality may still save space.
    if (!job.shrinks && found->stored == Stored::raw) return std::nullopt;
    job.width = job.shrinks ? rounded_side(static_cast<float>(found->width), scale) : found->width;
    job.height = job.shrinks ? rounded_side(static_cast<float>(found->height), scale) : found->height;
    if (found->stored == Stored::jpeg) {
        job.stored = raw_data(stream);
    } else {
        job.raw = raw_pixels(stream, *found);
        if (!job.raw) return std::nullopt;
    }
    auto mask_ref = stream.getDict().getKey("/SMask");
    if (job.shrinks && mask_ref.isIndirect()) {
        auto decoded = mask_ref.isStream() ? read(pdf, mask_ref) : std::nullopt;
        // A picture whose soft mask can't be read is left alone entirely, so that it isn't shrunk
        // while its mask keeps the old size.
        if (!decoded) return std::nullopt;
        job.mask = gray(std::move(decoded->pixels));
        job.mask_id = mask_ref.getObjGen();
    }
    return job;
}

// Must not let an exception out, since one leaving a thread's function ends the process. It uses
// only the job, never the QPDF object behind job.stream.
void work(Job& job, int quality) noexcept {
    try {
        std::optional<export_::Pixels> px = std::move(job.raw);
        // A JPEG that shrinks is decoded straight at the decoder's nearest larger
        // scale, which leaves the resampler far fewer pixels.
        if (job.picture.stored == Stored::jpeg)
            px = job.shrinks ? jpeg_pixels(job.stored, job.picture, job.width, job.height)
                             : jpeg_pixels(job.stored, job.picture, 0, 0);
        if (!px) return;
        if (job.mask) job.mask = resized(*job.mask, job.width, job.height);
        if (px->width != job.width || px->height != job.height) px = resized(*px, job.width, job.height);
        if (job.picture.stored == Stored::jpeg) {
            job.jpeg = export_::encode_jpeg(*px, quality);
            // A JPEG of unchanged size is replaced only when at least a tenth is saved, because
            // each encoding loses quality. With 100000 stored bytes, 90000 are accepted and 90001
            // are not.
            if (!job.shrinks && 10 * job.jpeg.size() > 9 * job.stored.size()) return;
        } else {
            job.pixels = std::move(*px);
        }
        // Set last, so a job that returned early or threw is skipped when results are written
        // back.
        job.done = true;
    } catch (const std::exception&) {
        // A picture that can't be resized or encoded stays as it was.
    }
}

// Changes the document, so it runs on the calling thread after the workers have been joined.
void finish(QPDF& pdf, Job& job) {
    if (!job.done) return;
    if (job.picture.stored == Stored::jpeg) {
        auto dict = job.stream.getDict();
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(job.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(job.height));
        job.stream.replaceStreamData(std::string(job.jpeg.begin(), job.jpeg.end()),
                                     QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
    } else {
        store_raw(job.stream, job.pixels);
    }
    if (job.mask) {
        auto mask_stream = pdf.getObject(job.mask_id);
        if (mask_stream.isStream()) store_raw(mask_stream, *job.mask);
    }
}

}  // namespace

// Gives the number of samples per pixel for the colour spaces handled: 1 or 3. Others, such as
// CMYK, Indexed or an ICC profile with four components, give nothing, and the picture is then not
// touched.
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

// Decodes a picture at its full size without changing the document, turning every standard
// exception into an empty result. Preparing a job uses it for soft masks.
std::optional<Decoded> read(QPDF& pdf, QPDFObjectHandle stream) {
    try {
        auto picture = inspect(pdf, stream);
        if (!picture) return std::nullopt;
        Decoded out;
        out.jpeg = picture->stored == Stored::jpeg;
        auto pixels = out.jpeg ? jpeg_pixels(raw_data(stream), *picture, 0, 0) : raw_pixels(stream, *picture);
        if (!pixels) return std::nullopt;
        out.pixels = std::move(*pixels);
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

export_::Pixels resized(const export_::Pixels& in, std::uint32_t width, std::uint32_t height) {
    export_::Pixels out{width, height, in.channels,
                        Bytes(std::size_t{width} * height * static_cast<std::size_t>(in.channels))};
    // The zero strides mean tightly packed rows. No channel is treated as alpha, and the linear
    // colour space setting filters sample values as they stand, without a gamma conversion.
    const int ok = stbir_resize_uint8_generic(in.samples.data(), static_cast<int>(in.width),
                                              static_cast<int>(in.height), 0, out.samples.data(),
                                              static_cast<int>(width), static_cast<int>(height), 0, in.channels,
                                              STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                                              STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) throw std::runtime_error("resizing failed");
    return out;
}

// Gives 0 when the page list can't be read or no page has a usable MediaBox; the caller then
// assumes a length. One bad page is skipped without losing the others.
float longest_page_side(QPDF& pdf) {
    float longest = 0;
    std::vector<QPDFObjectHandle> pages;
    try {
        pages = loading::page_objects(pdf);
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

namespace {

// The streams of a loaded document. Streams stand on their own in the file (never in
// an object stream), so the cross-reference lists them without every object being
// read, as QPDF's list of all objects reads them first.
std::vector<QPDFObjectHandle> loaded_streams(QPDF& pdf) {
    std::vector<QPDFObjectHandle> out;
    for (const auto& [og, entry] : pdf.getXRefTable())
        if (entry.getType() == 1)
            if (auto object = pdf.getObject(og); object.isStream()) out.push_back(object);
    return out;
}

}  // namespace

void shrink_pictures(QPDF& pdf, std::uint32_t target, int quality) {
    const auto objects = loaded_streams(pdf);
    // Soft masks are image streams too, so they are gathered first and passed over in the main
    // loop. They are resized together with the picture that uses them, to the same size.
    std::unordered_set<QPDFObjGen, ObjGenHash> masks;
    for (auto object : objects) {
        auto mask = object.getDict().getKey("/SMask");
        if (mask.isIndirect()) masks.insert(mask.getObjGen());
    }
    // The pixel work runs on a few threads at once, a batch of pictures at a time so
    // that only a batch's samples are held.
    const std::size_t batch = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<Job> jobs;
    // Works through the waiting jobs: the calling thread takes job 0 and each other job gets a
    // thread. The threads hold references into the vector, so it must not grow or be cleared
    // before they are joined.
    auto run = [&] {
        std::vector<std::thread> threads;
        for (std::size_t i = 1; i < jobs.size(); ++i) {
            try {
                threads.emplace_back([&, i] { work(jobs[i], quality); });
            } catch (const std::system_error&) {
                // When the system refuses another thread, the job is done here instead of being
                // lost.
                work(jobs[i], quality);
            }
        }
        if (!jobs.empty()) work(jobs[0], quality);
        for (auto& t : threads) t.join();
        for (auto& job : jobs) {
            try {
                finish(pdf, job);
            } catch (const std::exception&) {
                // A picture that can't be written back stays as it was.
            }
        }
        jobs.clear();
    };
    for (auto object : objects) {
        if (!object.isStream() || masks.count(object.getObjGen())) continue;
        if (!object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) continue;
        try {
            if (auto job = prepare(pdf, object, target)) jobs.push_back(std::move(*job));
        } catch (const std::exception&) {
            // A picture that can't be read stays as it was.
        }
        if (jobs.size() == batch) run();
    }
    // Handles the last, partly filled batch: 20 pictures in batches of 8 leave 4 for this call.
    // With no jobs left it does nothing.
    run();
}

Bytes compress(ByteSpan pdf, const CompressOptions& options) {
    auto doc = security::load_plain(pdf);
    QPDF& q = doc.pdf();
    incremental::object_model([&] {
        if (options.image_dpi > 0) {
            const float longest = longest_page_side(q);
            // PDF units are 1/72 inch, so a longest side of 792 gives 11 inches, also the value
            // used when no page size is known. At 150 dpi the target is then 1650 pixels, applied
            // to every picture however large it appears on its page.
            const float inches = longest > 0 ? longest / 72 : 11;
            const float pixels = std::max(options.image_dpi * inches, 16.0f);
            const std::uint32_t target =
                pixels >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(pixels);
            shrink_pictures(q, target, std::clamp<int>(options.jpeg_quality, 1, 100));
        }
        // Runs after the pictures so that it sees their new data, and also when image_dpi is 0 or
        // less and pictures were left alone.
        for (auto object : loaded_streams(q)) incremental::flate_if_smaller(object);
    });
    Bytes out = incremental::write_checked(q, [](QPDFWriter& writer) {
        // Object streams of at most 100 objects each, and a cross-reference stream.
        writer.setObjectStreamMode(qpdf_o_generate);
        // The streams already have their final form, so this and the next setting make the writer
        // copy their data without decoding or compressing it again.
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        // Object streams and cross-reference streams were introduced with PDF 1.5, so the header
        // must not announce less.
        writer.setMinimumPDFVersion("1.5");
    });
    if (out.size() < pdf.size()) return out;
    return Bytes(pdf.begin(), pdf.end());
}

}  // namespace tavocore::compress
