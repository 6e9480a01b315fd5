#pragma once
// The object serializer the saver's writers share.
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <string>
#include <string_view>

#include "incremental.hpp"
#include "incremental/pdf_text.hpp"

namespace tavocore::incremental::internal {

// Serializes objects in PDF syntax. References go through `map`, which gives the
// number an object is written under (object 0 for one that is not written, which
// then reads as null); strings and stream data of the object being written pass
// through the cipher when there is one.
class Emitter {
public:
    Emitter(std::string& out, std::function<QPDFObjGen(QPDFObjGen)> map, detail::Cipher* cipher)
        : out_(out), map_(std::move(map)), cipher_(cipher) {}

    void indirect(QPDFObjectHandle object, QPDFObjGen as) {
        if (object.isStream()) {
            auto raw = object.getRawStreamData();
            indirect_stream(object.getDict(), {reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()}, as);
            return;
        }
        begin_object(as);
        value(object, true);
        out_ += "\nendobj\n";
    }

    // A stream of this dictionary and raw (still filtered) data.
    void indirect_stream(QPDFObjectHandle dict, std::string_view raw, QPDFObjGen as) {
        if (stream_head(dict, raw.size(), as)) {
            out_ += raw;
            out_ += stream_tail;
            return;
        }
        begin_object(as);
        stream(dict, raw);
        out_ += "\nendobj\n";
    }

    // Of a stream whose raw data is written as it is, what comes before the data
    // ("N G obj", the dictionary and "stream"); false, writing nothing, when the data
    // would be changed. The data and `stream_tail` follow.
    bool stream_head(QPDFObjectHandle original, std::size_t size, QPDFObjGen as) {
        if (cipher_ || compressed(original, size)) return false;
        begin_object(as);
        auto dict = original.shallowCopy();
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(size)));
        value(dict, true);
        out_ += "\nstream\n";
        return true;
    }
    static constexpr std::string_view stream_tail = "\nendstream\nendobj\n";

    // A direct value of the object being written (as `self`).
    void value(QPDFObjectHandle object, bool top = false) {
        if (!top && object.isIndirect()) {
            auto og = map_(object.getObjGen());
            out_ += og.isIndirect() ? syntax::reference(og) : "null";
            return;
        }
        switch (object.getTypeCode()) {
        case ::ot_array:
            out_ += '[';
            for (auto item : object.aitems()) {
                value(item);
                out_ += ' ';
            }
            out_ += ']';
            break;
        case ::ot_dictionary:
            out_ += "<<";
            for (auto& [key, item] : entries(object)) {
                out_ += name_text(key);
                out_ += ' ';
                value(item);
                out_ += ' ';
            }
            out_ += ">>";
            break;
        case ::ot_name:
            out_ += name_text(object.getName());
            break;
        case ::ot_string:
            // Resolved: an indirect string written in its own place is its text, not a
            // reference to itself.
            out_ += cipher_ ? syntax::hex_string(cipher_->string(self_, object.getStringValue()))
                            : object.unparseResolved();
            break;
        case ::ot_stream:
            throw std::logic_error("a stream must be an indirect object");
        default:
            // Resolved: a deleted object (null) written in its own place is "null", not
            // a reference to itself.
            out_ += object.unparseResolved();
        }
    }

    void set_self(QPDFObjGen og) { self_ = og; }

private:
    // "N G obj" of the object written under `as`, which strings and streams are
    // enciphered for.
    void begin_object(QPDFObjGen as) {
        self_ = as;
        out_ += syntax::number(as.getObj()) + " " + syntax::number(as.getGen()) + " obj\n";
    }

    // Unfiltered streams are compressed as a rewrite would; metadata stays readable.
    static bool compressed(QPDFObjectHandle dict, std::size_t size) {
        return !dict.hasKey("/Filter") && !dict.getKey("/Type").isNameAndEquals("/Metadata") && size != 0;
    }

    void stream(QPDFObjectHandle original, std::string_view raw) {
        auto dict = original.shallowCopy();
        // Copied only when it changes below.
        std::string changed;
        std::string_view data = raw;
        if (compressed(dict, data.size())) {
            data = changed = syntax::deflate(data);
            dict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
            dict.removeKey("/DecodeParms");
        }
        if (cipher_) data = changed = cipher_->stream(self_, original, std::string(data));
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
        value(dict, true);
        out_ += "\nstream\n";
        out_ += data;
        out_ += "\nendstream";
    }

    std::string& out_;
    std::function<QPDFObjGen(QPDFObjGen)> map_;
    detail::Cipher* cipher_;
    QPDFObjGen self_;
};

}  // namespace tavocore::incremental::internal
