#pragma once

// A printer written from the device protocol for loopback tests of the device server: framed
// packets, RSA values as hex, and a ChaCha12 of its own from the definition.
#include "DruRSAKey.h"
#include "DruRSAKeyManager.h"
#include "DruString.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace Uvra::test {

// ChaCha12 over the key text "64 hex digits:16 hex digits" (original layout, counter from 0).
inline std::vector<uint8_t> printerChaCha12(const std::string& keyText, const std::vector<uint8_t>& input)
{
    auto word = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
    std::vector<uint8_t> material;
    for (size_t i = 0; i + 1 < keyText.size(); i += 2) {
        if (keyText[i] == ':') ++i;
        material.push_back(static_cast<uint8_t>(std::stoi(keyText.substr(i, 2), nullptr, 16)));
    }
    uint32_t s[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) s[4 + i] = word(&material[4 * i]);
    s[14] = word(&material[32]);
    s[15] = word(&material[36]);
    std::vector<uint8_t> out(input.size());
    for (size_t offset = 0; offset < input.size(); offset += 64) {
        uint32_t x[16];
        std::memcpy(x, s, sizeof x);
        auto qr = [&x](int a, int b, int c, int d) {
            auto rot = [](uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
            x[a] += x[b]; x[d] = rot(x[d] ^ x[a], 16);
            x[c] += x[d]; x[b] = rot(x[b] ^ x[c], 12);
            x[a] += x[b]; x[d] = rot(x[d] ^ x[a], 8);
            x[c] += x[d]; x[b] = rot(x[b] ^ x[c], 7);
        };
        for (int r = 0; r < 6; ++r) {
            qr(0, 4, 8, 12), qr(1, 5, 9, 13), qr(2, 6, 10, 14), qr(3, 7, 11, 15);
            qr(0, 5, 10, 15), qr(1, 6, 11, 12), qr(2, 7, 8, 13), qr(3, 4, 9, 14);
        }
        for (size_t i = 0; i < 64 && offset + i < input.size(); ++i)
            out[offset + i] = input[offset + i] ^ static_cast<uint8_t>((x[i / 4] + s[i / 4]) >> (8 * (i % 4)));
        if (++s[12] == 0) ++s[13];
    }
    return out;
}

inline std::string frameBytes(uint16_t id, const std::string& body)
{
    uint32_t length = static_cast<uint32_t>(body.size());
    std::string out = {0x28, 0x36, char(id & 0xFF), char(id >> 8), char(length & 0xFF), char((length >> 8) & 0xFF),
                       char((length >> 16) & 0xFF), char(length >> 24)};
    return out + body;
}

inline std::string jsonMember(const std::string& name, const std::string& value)
{
    return "{\"" + name + "\":\"" + value + "\"}";
}

struct DeviceFrame {
    uint16_t id = 0;
    std::string body;
};

class DevicePrinter {
public:
    DruRSAKeyManager keys{1024};

    explicit DevicePrinter(int port) : _port(port) { open(); }
    // A printer with the key pair of another (making a key pair takes time; fleets share one).
    DevicePrinter(int port, const DruRSAKeyManager& sharedKeys) : keys(sharedKeys), _port(port) { open(); }
    ~DevicePrinter() { closeSocket(); }
    // Closes the connection and connects again, as a printer that starts over.
    void reconnect()
    {
        closeSocket();
        _closed = false;
        _pending.clear();
        sessionKey.clear();
        open();
    }
    int fd() const { return _fd; }
    void closeSocket()
    {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }

    void send(uint16_t id, const std::string& body) { sendRaw(frameBytes(id, body)); }
    // Bytes as they are (a part of a frame, say).
    void sendRaw(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            done += size_t(n);
        }
    }
    // A body sealed with the session key.
    void sendSealed(uint16_t id, const std::string& plain)
    {
        std::vector<uint8_t> sealed = printerChaCha12(sessionKey, std::vector<uint8_t>(plain.begin(), plain.end()));
        send(id, std::string(sealed.begin(), sealed.end()));
    }
    std::string open(const std::string& body) const
    {
        std::vector<uint8_t> plain = printerChaCha12(sessionKey, std::vector<uint8_t>(body.begin(), body.end()));
        return std::string(plain.begin(), plain.end());
    }

    // The next whole frame; nullopt when the server closes or nothing comes within the wait.
    std::optional<DeviceFrame> readFrame(int waitMs = 10000)
    {
        while (true) {
            if (_pending.size() >= 8) {
                uint32_t length = uint8_t(_pending[4]) | uint8_t(_pending[5]) << 8 | uint8_t(_pending[6]) << 16 |
                                  uint32_t(uint8_t(_pending[7])) << 24;
                if (_pending.size() >= 8 + length) {
                    DeviceFrame f{static_cast<uint16_t>(uint8_t(_pending[2]) | uint8_t(_pending[3]) << 8),
                                  _pending.substr(8, length)};
                    EXPECT_EQ(uint8_t(_pending[0]), 0x28);
                    EXPECT_EQ(uint8_t(_pending[1]), 0x36);
                    _pending.erase(0, 8 + length);
                    return f;
                }
            }
            if (!fill(waitMs)) return std::nullopt;
        }
    }
    // The next frame is `id` with exactly these body bytes.
    ::testing::AssertionResult nextFrameIs(uint16_t id, const std::string& body, int waitMs = 10000)
    {
        std::optional<DeviceFrame> frame = readFrame(waitMs);
        if (!frame) return ::testing::AssertionFailure() << "no frame; expected " << id;
        if (frame->id != id || frame->body != body)
            return ::testing::AssertionFailure() << "got " << frame->id << " [" << hex(frame->body) << "], expected "
                                                 << id << " [" << hex(body) << "]";
        return ::testing::AssertionSuccess();
    }
    // The next frame is `id` with a sealed body; `json` gets the opened text.
    ::testing::AssertionResult nextSealedIs(uint16_t id, std::string& json, int waitMs = 10000)
    {
        std::optional<DeviceFrame> frame = readFrame(waitMs);
        if (!frame) return ::testing::AssertionFailure() << "no frame; expected " << id;
        if (frame->id != id) return ::testing::AssertionFailure() << "got " << frame->id << ", expected " << id;
        json = open(frame->body);
        return ::testing::AssertionSuccess();
    }
    // A sealed reply to a push: the inquiry number and one member telling how the job went.
    void acknowledge(uint16_t id, uint32_t inquiry, const std::string& topic, const std::string& outcome)
    {
        sendSealed(id, "{\"bes_inquiry_id\":\"" + std::to_string(inquiry) + "\",\"" + topic + "\":\"" + outcome + "\"}");
    }
    // An inquiry number as the server writes it in a body: four bytes, little endian.
    static std::string u32(uint32_t value)
    {
        return {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF), char(value >> 24)};
    }
    static std::string hex(const std::string& bytes)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : bytes) {
            if (!out.empty()) out += ' ';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
        return out;
    }

    // True when the server closes the connection within the wait (frames before it are dropped).
    bool closedByServer(int waitMs = 10000)
    {
        while (fill(waitMs)) _pending.clear();
        return _closed;
    }

    static std::string member(const std::string& json, const char* name)
    {
        rapidjson::Document d;
        d.Parse(json.c_str());
        if (d.HasParseError() || !d.IsObject() || !d.HasMember(name) || !d[name].IsString()) return "<missing>";
        return d[name].GetString();
    }
    std::string decryptMine(const std::string& hex)
    {
        DruRSAKey key;
        DruString plain;
        EXPECT_TRUE(DruRSAKeyManager::loadPrivateKey(keys.privateKey(), key));
        if (!DruRSAKeyManager::decrypt(key, DruString(hex), plain)) return "<undecryptable>";
        return plain.toUtf8();
    }
    std::string encryptForServer(const std::string& plain)
    {
        DruRSAKey key;
        DruString hex;
        EXPECT_TRUE(DruRSAKeyManager::loadPublicKey(_serverPublicKey, key));
        EXPECT_TRUE(DruRSAKeyManager::encrypt(key, DruString(plain), hex));
        return hex.toUtf8();
    }

    // The first packet of a key exchange (1000 or 2000).
    void sendPublicKey(uint16_t request) { send(request, jsonMember("public_key", keys.publicKey().toUtf8())); }
    // Key exchange (1000 or 2000), its first packet sent unless `sent`; the decrypted nonce.
    std::string exchangeKeys(uint16_t request, bool sent = false)
    {
        if (!sent) sendPublicKey(request);
        std::optional<DeviceFrame> reply = readFrame();
        if (!reply || reply->id != request + 1) return "<no reply>";
        _serverPublicKey = DruString(member(reply->body, "public_key"));
        return decryptMine(member(reply->body, "nonce"));
    }
    // The cipher list of the login reply, "2020" for a refused login, "<closed>" when closed.
    std::string login(const std::string& authKey, const std::string& serial, bool keySent = false)
    {
        std::string nonce = exchangeKeys(2000, keySent);
        send(2010, jsonMember("connect_key", encryptForServer(authKey + ":" + serial + ":" + nonce)));
        std::optional<DeviceFrame> reply = readFrame();
        if (!reply) return "<closed>";
        if (reply->id == 2020) return "2020";
        return decryptMine(member(reply->body, "algorithm_list"));
    }
    // True when the server chose the cipher; the key text is kept for sealed bodies.
    bool chooseCipher(const std::string& name)
    {
        send(2012, jsonMember("algorithm_list", encryptForServer(name)));
        std::optional<DeviceFrame> reply = readFrame();
        if (!reply || reply->id != 2013) return false;
        sessionKey = decryptMine(member(reply->body, "key"));
        return sessionKey.size() == 81;
    }
    // keySent: the login's first packet has been sent already (sendPublicKey (2000)).
    bool establish(const std::string& authKey, const std::string& serial, bool keySent = false)
    {
        return login(authKey, serial, keySent) == "ChaCha12" && chooseCipher("ChaCha12");
    }
    // The auth key of a registration (1009), or "" when the server closed without one.
    std::string registerAs(const std::string& serial, const std::string& vendor = "QUORVEL")
    {
        std::string nonce = exchangeKeys(1000);
        send(1009, jsonMember("serial_number", encryptForServer(serial + ":" + nonce + ":" + vendor)));
        std::optional<DeviceFrame> reply = readFrame();
        if (!reply || reply->id != 1011) return "";
        return decryptMine(member(reply->body, "auth_key"));
    }

    // ---- reports

    using Members = std::vector<std::pair<std::string, std::string>>;
    // A JSON object of string members in the order given (names and values as written).
    static std::string object(const Members& members)
    {
        std::string out = "{";
        for (const auto& [name, value] : members) {
            if (out.size() > 1) out += ',';
            out.append(1, '"').append(name).append("\":\"").append(value).append(1, '"');
        }
        out += '}';
        return out;
    }
    // A report of one family, sealed: "bes_inquiry_id" first unless the inquiry is negative.
    void report(uint16_t id, int64_t inquiry, Members members)
    {
        if (inquiry >= 0) members.insert(members.begin(), {"bes_inquiry_id", std::to_string(inquiry)});
        sendSealed(id, object(members));
    }
    // A full-info body: each part sealed on its own behind its u32 length.
    std::string partsBody(const std::vector<std::string>& parts) const { return partsBody(sessionKey, parts); }
    // The same under a session key of the caller's (load drivers that keep many sessions).
    static std::string partsBody(const std::string& sessionKey, const std::vector<std::string>& parts)
    {
        std::string body;
        for (const std::string& part : parts) {
            std::vector<uint8_t> sealed =
                part.empty() ? std::vector<uint8_t>()
                             : printerChaCha12(sessionKey, std::vector<uint8_t>(part.begin(), part.end()));
            uint32_t n = static_cast<uint32_t>(sealed.size());
            body += std::string{char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
            body.append(sealed.begin(), sealed.end());
        }
        return body;
    }
    // The parts of a full-info report for the printer, answering the inquiry: a few members
    // per group (label: 12 parts, the twelfth past the eleven read; receipt: 15).
    static std::vector<std::string> fullInfoParts(const std::string& serial, int64_t inquiry, bool receipt)
    {
        std::vector<std::string> parts = {
            object({{"bes_inquiry_id", std::to_string(inquiry)}, {"serial_number", serial}, {"fw_version", "3.0"},
                    {"battery_type", "smart"}, {"hox_fw_version", "h2"}}),
            object({{"printer_status", "normal"}, {"cashdrawer", "open"}, {"battery_level", "55"}}),
            object({{"memory_used", "30"}}),
            object({{"darkness", "5"}}),
            object({{"ip", "10.9.8.7"}}),
            object({{"bt_name", "bt-" + serial}}),
            object({{"ser_baudrate", "19200"}}),
            object({{"power_save_time", "15"}}),
        };
        if (!receipt) {
            parts.push_back(object({{"template1", "A"}, {"template300", "out of range"}, {"template-1", "negative"}}));
            parts.push_back(object({{"snmp", "y"}}));
            parts.push_back(object({{"battery_sn", "B-" + serial}, {"battery_level", "55"}}));
            parts.push_back(object({{"darkness", "99"}})); // a twelfth part is not read
        } else {
            parts.push_back(object({{"nv_list", "01:0A"}}));
            parts.push_back(object({{"display", "d1:0x10:0x20"}}));
            parts.push_back(object({{"usb_serial", "p1:9600:8:1:none:none"}}));
            parts.push_back(object({{"msr", "0x0A:0x0B"}}));
            parts.push_back(object({{"snmp", "y"}}));
            parts.push_back(object({{"battery_sn", "B-" + serial}, {"battery_level", "55"}}));
            parts.push_back(object({{"1-1", "on"}}));
        }
        return parts;
    }
    // A label printer's full-info report as a printer in the field sends it after login: every
    // member of every group, twelve stored templates, a battery without one ("battery_type"
    // "none" unless `battery`), about 3 KB of JSON in all.
    static std::vector<std::string> fieldFullInfoParts(const std::string& serial, int64_t inquiry, bool battery = false)
    {
        Members templates;
        for (int n = 1; n <= 12; ++n) templates.push_back({"template" + std::to_string(n), "label-form-" + std::to_string(n)});
        return {
            object({{"bes_inquiry_id", std::to_string(inquiry)}, {"serial_number", serial}, {"fw_version", "V1.42.7"},
                    {"product_number", "QL-420T"}, {"hox_fw_version", "G2.1.0"},
                    {"battery_type", battery ? "smart" : "none"}, {"battery_sn", battery ? "BT-" + serial : ""},
                    {"lcd", "1"}}),
            object({{"printer_status", "normal"}, {"cashdrawer", "closed"}, {"battery_level", "87"}}),
            object({{"memory_used", "1436/8192"}, {"motor_usage", "1843.52"}, {"tph_usage", "926.4"},
                    {"cutter_usage", "20417"}, {"tph_percentage", "12.5"}, {"cutter_percentage", "4.1"}}),
            object({{"darkness", "12"}, {"speed", "4"}, {"print_type", "TT"}, {"media_type", "GAP"},
                    {"tearoff_position", "0"}, {"orientation", "TOP"}, {"offset", "0"}, {"p_width", "832"},
                    {"p_length", "1218"}, {"left_margin", "0"}, {"top_margin", "0"}, {"operation_method", "TEAR"},
                    {"feed_option", "NONE"}, {"cutting", "N"}, {"buzzer_after_cut", "N"}, {"buzzer_count", "1"},
                    {"paper_saving_level", "0"}, {"paper_saving_correction_cut", "N"}, {"support_interface", "7"}}),
            object({{"network_type", "wlan"}, {"dhcp", "y"}, {"ip", "10.20.30.40"}, {"subnet", "255.255.255.0"},
                    {"gateway", "10.20.30.1"}, {"dns", "10.20.30.2"}, {"port_number", "9100"},
                    {"inactivity_time", "300"}, {"wlan_ssid", "warehouse-floor-2"}, {"wlan_mode", "infrastructure"},
                    {"wlan_authentication", "WPA2"}, {"wlan_encryption", "AES"}, {"wep64_key", ""},
                    {"wlan_key", "pallet-scanner-key"}, {"eap_mode", "0"}, {"eap_id", ""}, {"eap_password", ""},
                    {"rf_mode", "0"}, {"net_fw_version", "N3.1.4"}, {"mac", "00:1b:44:11:3a:b7"},
                    {"user_id", "admin"}, {"user_password", "printer-admin"}}),
            object({{"bt_usage", "y"}, {"bt_enable", "y"}, {"bt_name", "BT-" + serial}, {"bt_mode", "SPP"},
                    {"bt_enc", "y"}, {"bt_connmode", "1"}, {"bt_ssp", "1"}, {"bt_pincode", "0000"},
                    {"bt_dongle", "n"}, {"bt_fw_version", "B1.2"}, {"bt_mac", "00:1b:44:11:3a:b8"}}),
            object({{"ser_baudrate", "115200"}, {"ser_databits", "8"}, {"ser_stopbits", "1"}, {"ser_parity", "none"},
                    {"ser_flowcontrol", "hardware"}, {"ser_set_mode", "auto"}}),
            object({{"power_save", "y"}, {"power_save_time", "15"}, {"power_off", "n"}, {"power_off_time", "120"}}),
            object(templates),
            object({{"snmp", "y"}, {"snmp_read_key", "public"}, {"snmp_readwrite_key", "private"},
                    {"snmp_trap_support", "y"}, {"snmp_trap_enable", "n"}, {"snmp_trap_ip", "10.20.30.9"},
                    {"snmp_trap_key", "trap"}, {"snmp_v3_support", "y"}, {"snmp_v3_enable", "n"},
                    {"snmp_v3_name", "monitor"}, {"snmp_v3_authen_password", "auth-pass"},
                    {"snmp_v3_privacy_password", "priv-pass"}, {"snmp_v3_authen_protocol", "1"},
                    {"snmp_v3_privacy_protocol", "1"}}),
            battery ? object({{"battery_sn", "BT-" + serial}, {"battery_level", "87"}, {"battery_temp", "31"},
                              {"battery_voltage", "7.4"}, {"battery_current", "0.8"}, {"battery_status", "good"},
                              {"battery_recycle", "112"}, {"battery_date", "2023-04-02"}, {"battery_vendor", "Quorvel"},
                              {"battery_name", "pack"}})
                    : std::string(),
        };
    }

    // The inquiry number of a request whose body is a u32 (an info or status request).
    static int64_t inquiryOfRequest(const DeviceFrame& frame)
    {
        if (frame.body.size() != 4) return -1;
        const auto* b = reinterpret_cast<const uint8_t*>(frame.body.data());
        return int64_t(b[0]) | int64_t(b[1]) << 8 | int64_t(b[2]) << 16 | int64_t(b[3]) << 24;
    }

    // ---- files pushed to the printer

    // A file push as the printer takes it: the inquiry number in front, the block, and the
    // checksum byte that makes every byte of the block with it add up to 0 modulo 256.
    struct FilePush {
        uint16_t id = 0;
        uint32_t inquiry = 0;
        std::string block;  // without the checksum byte
        bool checksumOk = false;
    };
    std::optional<FilePush> nextFilePush(int waitMs = 10000)
    {
        std::optional<DeviceFrame> frame = readFrame(waitMs);
        if (!frame || frame->body.size() < 5) return std::nullopt;
        FilePush push;
        push.id = frame->id;
        const std::string& body = frame->body;
        push.inquiry = uint32_t(uint8_t(body[0])) | uint32_t(uint8_t(body[1])) << 8 | uint32_t(uint8_t(body[2])) << 16 |
                       uint32_t(uint8_t(body[3])) << 24;
        push.block = body.substr(4, body.size() - 5);
        uint8_t sum = 0;
        for (size_t i = 4; i < body.size(); ++i) sum = uint8_t(sum + uint8_t(body[i]));
        push.checksumOk = sum == 0;
        return push;
    }
    // A label printer's image block: "IS<size>,'<name>'", the PCX file of that size, CR CR.
    static bool readLabelImage(const std::string& block, std::string& name, std::string& image)
    {
        size_t comma = block.find(",'");
        size_t close = comma == std::string::npos ? comma : block.find('\'', comma + 2);
        if (block.compare(0, 2, "IS") != 0 || close == std::string::npos) return false;
        const std::string digits = block.substr(2, comma - 2);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        const size_t size = std::stoul(digits);
        name = block.substr(comma + 2, close - comma - 2);
        if (block.size() != close + 1 + size + 2 || block.compare(block.size() - 2, 2, "\r\r") != 0) return false;
        image = block.substr(close + 1, size);
        return true;
    }
    // A receipt printer's NV graphics command (GS 8 L, function 67): its two key-code characters
    // and the raster after it.
    static bool readNvImage(const std::string& block, std::string& keyCode, std::string& image)
    {
        if (block.size() < 13 || block.compare(0, 3, "\x1D\x38\x4C") != 0 || block.compare(7, 3, "\x30\x43\x34") != 0 ||
            block[12] != '\x01')
            return false;
        const uint32_t count = uint32_t(uint8_t(block[3])) | uint32_t(uint8_t(block[4])) << 8 |
                               uint32_t(uint8_t(block[5])) << 16 | uint32_t(uint8_t(block[6])) << 24;
        if (count != block.size() - 7) return false;
        keyCode = block.substr(10, 2);
        image = block.substr(13);
        return true;
    }

    std::string sessionKey;

private:
    void open()
    {
        _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "connect";
    }

    int _port = 0;
    int _fd = -1;

protected:
    // Reads what has arrived into _pending (within the wait); false on close (then _closed is
    // set), on a wait that ends without bytes, or without a socket.
    bool fill(int waitMs)
    {
        if (_fd < 0 || _closed) return false;
        pollfd p{_fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1) return false;
        char buffer[65536];
        ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            _closed = true;
            return false;
        }
        _pending.append(buffer, static_cast<size_t>(n));
        return true;
    }

    bool _closed = false;
    std::string _pending;  // bytes received and not read as frames yet
    DruString _serverPublicKey;  // of the last key exchange
};

} // namespace Uvra::test
