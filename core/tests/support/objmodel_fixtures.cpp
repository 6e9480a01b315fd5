#include "support/objmodel_fixtures.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tavotest {
namespace {

ByteVector finish(QPDFWriter& writer) {
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return {buffer->getBuffer(), buffer->getBuffer() + buffer->getSize()};
}

}  // namespace

ByteVector write_qpdf(QPDF& pdf, const WriteOptions& options) {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setStaticID(true);
    writer.setCompressStreams(options.compress);
    if (options.object_streams) writer.setObjectStreamMode(qpdf_o_generate);
    if (options.keep_unreferenced) writer.setPreserveUnreferencedObjects(true);
    return finish(writer);
}

std::shared_ptr<QPDF> open_qpdf(const ByteVector& bytes, const std::string& password) {
    struct Holder {
        ByteVector bytes;
        QPDF pdf;
    };
    auto holder = std::make_shared<Holder>();
    holder->bytes = bytes;
    holder->pdf.setSuppressWarnings(true);
    holder->pdf.processMemoryFile("test", reinterpret_cast<const char*>(holder->bytes.data()),
                                  holder->bytes.size(), password.c_str());
    return {holder, &holder->pdf};
}

QpdfReading read_everything(const ByteVector& bytes, const std::function<void(QPDF&)>& inspect) {
    QpdfReading out;
    QPDF q;
    q.setSuppressWarnings(true);
    try {
        q.processMemoryFile("read", reinterpret_cast<const char*>(bytes.data()), bytes.size());
        for (auto object : q.getAllObjects()) object.unparseResolved();
        QPDFPageDocumentHelper(q).getAllPages();
        if (inspect) inspect(q);
    } catch (const std::exception& error) {
        out.error = error.what();
    }
    out.warnings = q.getWarnings();
    return out;
}

CliResult qpdf_cli(const ByteVector& bytes, const std::string& arguments) {
    static int counter = 0;
    auto path = std::filesystem::temp_directory_path() /
                ("tavo-qpdf-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".pdf");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    CliResult result;
    auto command = "qpdf " + arguments + " '" + path.string() + "' 2>&1";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk;
        std::size_t got;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), got);
        int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::remove(path);
    return result;
}

ByteVector qpdf_encrypt(const ByteVector& plain, Legacy method, const std::string& user, const std::string& owner) {
    auto pdf = open_qpdf(plain);
    QPDFWriter writer(*pdf);
    writer.setOutputMemory();
    switch (method) {
    case Legacy::Rc4_40:
        writer.setR2EncryptionParametersInsecure(user.c_str(), owner.c_str(), true, false, true, true);
        break;
    case Legacy::Rc4_128:
        writer.setR3EncryptionParametersInsecure(user.c_str(), owner.c_str(), true, false, true, true, true, true,
                                                 qpdf_r3p_low);
        break;
    case Legacy::Aes128:
        writer.setR4EncryptionParametersInsecure(user.c_str(), owner.c_str(), true, false, true, true, true, true,
                                                 qpdf_r3p_full, true, true);
        break;
    case Legacy::Aes256:
        writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), true, false, true, true, true, true,
                                         qpdf_r3p_full, true);
        break;
    }
    return finish(writer);
}

}  // namespace tavotest
