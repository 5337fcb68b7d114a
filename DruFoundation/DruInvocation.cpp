/*
 * Keeps a call's arguments as archive items in a private memory stream, and saves or restores that
 * stream together with the two names. The archive works on the stream's bytes, so copying and both
 * read methods end in reattach(), which binds the archive to the new contents. toString() goes
 * through a second archive over a copy, which leaves the live one undisturbed.
 */
#include "DruInvocation.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "DruException.h"

namespace Uvra {

namespace {

constexpr uint32_t kGrowthStep = 32;

// One argument's text, or nothing for codes without one.
std::string argumentText(DruArchive& archive, uint8_t key, uint8_t type) {
    // 64 bytes are ample: the longest integer, -9223372036854775808, takes 20 characters and the
    // terminator.
    char text[64] = "";
    switch (type) {
    case DruArchive::PATH: return "[object]";
    case DruArchive::BINARY: return "[binary]";
    case DruArchive::BOOL: { bool v = false; archive.readBool(key, v); return v ? "true" : "false"; }
    case DruArchive::INT8: { int8_t v = 0; archive.readInt8(key, v); std::snprintf(text, sizeof text, "%d", v); break; }
    case DruArchive::INT16: { int16_t v = 0; archive.readInt16(key, v); std::snprintf(text, sizeof text, "%d", v); break; }
    case DruArchive::INT32: { int32_t v = 0; archive.readInt32(key, v); std::snprintf(text, sizeof text, "%d", v); break; }
    case DruArchive::UINT8: { uint8_t v = 0; archive.readUInt8(key, v); std::snprintf(text, sizeof text, "%u", v); break; }
    case DruArchive::UINT16: { uint16_t v = 0; archive.readUInt16(key, v); std::snprintf(text, sizeof text, "%u", v); break; }
    case DruArchive::UINT32: { uint32_t v = 0; archive.readUInt32(key, v); std::snprintf(text, sizeof text, "%u", v); break; }
    case DruArchive::INT64: { int64_t v = 0; archive.readInt64(key, v); std::snprintf(text, sizeof text, "%" PRId64, v); break; }
    case DruArchive::UINT64: { uint64_t v = 0; archive.readUInt64(key, v); std::snprintf(text, sizeof text, "%" PRIu64, v); break; }
    case DruArchive::FLOAT32: { float v = 0; archive.readFloat32(key, v); std::snprintf(text, sizeof text, "%g", double(v)); break; }
    case DruArchive::FLOAT64: { double v = 0; archive.readFloat64(key, v); std::snprintf(text, sizeof text, "%g", v); break; }
    default: break;
    }
    return text;
}

// The arguments joined by ", ", read from a copy of the bytes; damaged data ends the list.
std::string argumentList(const DruMemoryStream& stream) {
    std::string list;
    if (!stream.isValid()) return list;
    DruMemoryStream copy(stream);
    copy.setPosition(0);
    DruArchive archive;
    try {
        archive.attach(copy, false);
        // The counter is wider than the key: a uint8_t would wrap from 255 to 0 and the loop
        // condition would always hold. The first key without an item ends the list, so items under
        // 1, 2 and 4 show only two arguments.
        for (unsigned key = 1; key <= 255; ++key) {
            uint8_t type = 0;
            uint32_t size = 0;
            if (!archive.itemInfo(static_cast<uint8_t>(key), type, size)) break;
            if (key > 1) list += ", ";
            list += argumentText(archive, static_cast<uint8_t>(key), type);
        }
    } catch (const DruException&) {
    }
    return list;
}

}  // namespace

DruInvocation::DruInvocation() {
    // The stream must be initialised before the archive is attached to it. Passing true begins a
    // new archive, as reattach() does for a stream of length 0.
    _argumentStream.init(kGrowthStep, true, 0, false);
    _arguments.attach(_argumentStream, true);
    _arguments.setMark();
}

DruInvocation::DruInvocation(const DruString& target, const DruString& selector) : DruInvocation() {
    _target = target;
    _selector = selector;
}

// Delegating first gives the assignment an initialised stream and an attached archive to work on.
DruInvocation::DruInvocation(const DruInvocation& other) : DruInvocation() {
    *this = other;
}

DruInvocation& DruInvocation::operator=(const DruInvocation& other) {
    if (this == &other) return *this;
    _target = other._target;
    _selector = other._selector;
    // _arguments is not assigned, because the other archive works on the other object's stream;
    // this one is rebuilt from the copied bytes. Damaged bytes make reattach() throw after both
    // names have been replaced.
    _argumentStream = other._argumentStream;
    reattach();
    return *this;
}

DruInvocation::~DruInvocation() = default;

// Points the archive at the argument stream's bytes again (an empty stream gets a new archive).
void DruInvocation::reattach() {
    if (!_argumentStream.isValid()) _argumentStream.init(kGrowthStep, true, 0, false);
    _argumentStream.setPosition(0);
    try {
        // With no bytes the flag is true and an archive is begun; with 40 bytes, say, it is false
        // and the existing items are opened.
        _arguments.attach(_argumentStream, _argumentStream.length() == 0);
    } catch (const DruException&) {
        // Damaged argument bytes: keep a usable, empty argument archive and report the damage.
        _argumentStream.reset();
        _arguments.attach(_argumentStream, true);
        throw;
    }
}

void DruInvocation::writeToArchive(DruArchive& archive) {
    // These keys must match readFromArchive(). The arguments go in as one object, so their own
    // keys 1, 2, 3 do not collide with these.
    archive.writeObject(1, _target);
    archive.writeObject(2, _selector);
    archive.writeObject(3, _argumentStream);
}

void DruInvocation::readFromArchive(DruArchive& archive) {
    _arguments.clearMark();
    _argumentStream.reset();
    try {
        archive.readObject(1, _target);
        archive.readObject(2, _selector);
        archive.readObject(3, _argumentStream);
    } catch (...) {
        // A failed read may leave the stream partly filled, so it is emptied before reattach().
        // Names already read are not rolled back.
        _argumentStream.reset();
        reattach();
        throw;
    }
    reattach();
}

void DruInvocation::writeToStream(DruStream& stream) {
    // No keys are written here, so the order alone tells the parts apart; readFromStream() must
    // keep it.
    _target.writeToStream(stream);
    _selector.writeToStream(stream);
    _argumentStream.writeToStream(stream);
}

void DruInvocation::readFromStream(DruStream& stream) {
    _arguments.clearMark();
    _argumentStream.reset();
    try {
        _target.readFromStream(stream);
        _selector.readFromStream(stream);
        _argumentStream.readFromStream(stream);
    } catch (...) {
        _argumentStream.reset();
        reattach();
        throw;
    }
    reattach();
}

DruString DruInvocation::toString() const {
    // Target "Door", selector "open" and the arguments 5 and true give Door.open(5, true); without
    // arguments it is Door.open().
    std::string text = _target.toUtf8() + "." + _selector.toUtf8() + "(" + argumentList(_argumentStream) + ")";
    return DruString(text);
}

}  // namespace Uvra
