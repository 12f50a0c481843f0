/*
 * Follows the PAT and PMT of an MPEG transport stream as packets arrive. packet keeps only table
 * PIDs and strips the headers, payload gathers one section per PID, and table checks the CRC and
 * current flag before handing the section to pat or pmt. Both of those end in choose, which picks
 * the programme and streams to play and bumps generation_ only when that pick changes. PMT PIDs
 * come from the last PAT, so PMTs are ignored until a PAT has been read.
 */
#include "player/live/tsprogram.h"

#include <algorithm>

namespace {

constexpr size_t kPacket = 188;
constexpr size_t kMaxSection = 1024;  // PAT and PMT sections are at most this long

// MPEG-2 CRC-32, most significant bit first, with no final inversion: run over a whole section
// including its trailing CRC, it gives 0 when the section is intact.
uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// Walks tag, length pairs; the i + 1 check keeps the length byte in range, and a length running
// past the end just ends the loop.
bool HasDescriptor(const std::vector<uint8_t>& d, uint8_t tag) {
    for (size_t i = 0; i + 1 < d.size(); i += 2 + d[i + 1])
        if (d[i] == tag) return true;
    return false;
}

}  // namespace

bool TsProgram::IsVideoType(int type) {
    switch (type) {
    case 0x01:  // MPEG-1
    case 0x02:  // MPEG-2
    case 0x10:  // MPEG-4 part 2
    case 0x1B:  // H.264
    case 0x24:  // HEVC
        return true;
    default: return false;
    }
}

bool TsProgram::IsAudioType(int type, const std::vector<uint8_t>& descriptors) {
    switch (type) {
    case 0x03:
    case 0x04:  // MPEG audio
    case 0x0F:  // AAC in ADTS
    case 0x11:  // AAC in LATM
    case 0x81:  // AC-3 (ATSC)
    case 0x87:  // E-AC-3 (ATSC)
        return true;
    case 0x06:  // private data: AC-3, E-AC-3 or DTS by their DVB descriptors
        return HasDescriptor(descriptors, 0x6A) || HasDescriptor(descriptors, 0x7A) ||
               HasDescriptor(descriptors, 0x7B) || HasDescriptor(descriptors, 0x05);
    default: return false;
    }
}

void TsProgram::packet(const uint8_t* p) {
    if (p[0] != 0x47 || (p[1] & 0x80)) return;  // not in step, or marked broken
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    // Before any PAT, only PID 0 passes.
    const bool isTable = pid == 0 || std::any_of(programs_.begin(), programs_.end(),
                                                 [pid](const auto& prog) { return prog.second == pid; });
    if (!isTable) return;
    const int afc = (p[3] >> 4) & 3;
    // Bit 0 means a payload follows; bit 1 means an adaptation field of p[4] + 1 bytes comes
    // first.
    if (!(afc & 1)) return;
    size_t at = 4;
    if (afc & 2) at += 1 + size_t(p[4]);
    if (at >= kPacket) return;
    payload(pid, p[1] & 0x40, p + at, kPacket - at);
}

void TsProgram::payload(int pid, bool start, const uint8_t* data, size_t size) {
    Section& s = sections_[pid];
    if (start) {
        const size_t pointer = data[0];
        // The pointer counts bytes that finish an earlier section, which are skipped; a start that
        // leaves nothing after them drops any partial section.
        if (1 + pointer >= size) {
            s = {};
            return;
        }
        s.bytes.assign(data + 1 + pointer, data + size);
        s.open = true;
    } else if (s.open) {
        s.bytes.insert(s.bytes.end(), data, data + size);
    } else {
        return;
    }
    if (s.bytes.size() > kMaxSection + kPacket) {
        s = {};
        return;
    }
    if (s.bytes.size() < 3) return;
    // section_length is the low 12 bits after table_id: bytes 0xB0 0x0D give 3 + 13 = 16.
    const size_t length = 3 + ((size_t(s.bytes[1]) & 0x0F) << 8 | s.bytes[2]);
    if (length > kMaxSection) {
        s = {};
        return;
    }
    if (s.bytes.size() < length) return;
    const std::vector<uint8_t> section(s.bytes.begin(), s.bytes.begin() + long(length));
    s = {};
    // A section's CRC covers it whole: a damaged table is not acted on.
    if (length >= 12 && Crc32(section.data(), length) == 0) table(pid, section.data(), length);
}

void TsProgram::table(int pid, const uint8_t* s, size_t size) {
    if (!(s[5] & 0x01)) return;  // not yet in force
    if (pid == 0 && s[0] == 0x00)
        pat(s, size);
    else if (s[0] == 0x02)
        pmt(pid, s, size);
}

void TsProgram::pat(const uint8_t* s, size_t size) {
    std::vector<std::pair<int, int>> programs;
    // Entries are 4 bytes each, from offset 8 up to the CRC: a 20-byte section holds entries at 8
    // and 12.
    for (size_t at = 8; at + 4 <= size - 4; at += 4) {
        const int number = s[at] << 8 | s[at + 1];
        const int pmtPid = (s[at + 2] & 0x1F) << 8 | s[at + 3];
        if (number != 0) programs.emplace_back(number, pmtPid);  // 0 names the network table
    }
    // Otherwise the streams of programmes no longer listed are forgotten.
    if (programs == programs_) return;
    programs_ = std::move(programs);
    std::erase_if(streams_, [this](const auto& entry) {
        return std::none_of(programs_.begin(), programs_.end(),
                            [&](const auto& prog) { return prog.first == entry.first; });
    });
    choose();
}

void TsProgram::pmt(int pid, const uint8_t* s, size_t size) {
    const int number = s[3] << 8 | s[4];
    // A PMT counts only on the PID the PAT gives its programme.
    if (std::none_of(programs_.begin(), programs_.end(),
                     [&](const auto& prog) { return prog.first == number && prog.second == pid; }))
        return;
    const size_t end = size - 4;  // before the CRC
    // Skips the 12-byte header and program_info_length bytes of descriptors.
    size_t at = 12 + (size_t(s[10] & 0x0F) << 8 | s[11]);
    std::vector<Stream> streams;
    while (at + 5 <= end) {
        Stream st;
        st.type = s[at];
        st.pid = (s[at + 1] & 0x1F) << 8 | s[at + 2];
        const size_t infoLength = size_t(s[at + 3] & 0x0F) << 8 | s[at + 4];
        // An entry whose descriptors overrun the section ends the list; earlier entries are kept.
        if (at + 5 + infoLength > end) break;
        const std::vector<uint8_t> descriptors(s + at + 5, s + at + 5 + infoLength);
        st.audio = IsAudioType(st.type, descriptors);
        streams.push_back(st);
        at += 5 + infoLength;
    }
    // Replaces the whole list, so streams dropped from a new PMT disappear.
    streams_[number] = std::move(streams);
    choose();
}

void TsProgram::choose() {
    Choice next;
    bool allKnown = true;
    // The first programme in PAT order with video wins even while earlier PMTs are missing, so the
    // choice can move once they arrive.
    for (const auto& [number, pmtPid] : programs_) {
        const auto found = streams_.find(number);
        if (found == streams_.end()) {
            allKnown = false;
            continue;
        }
        const auto video = std::find_if(found->second.begin(), found->second.end(),
                                        [](const Stream& st) { return IsVideoType(st.type); });
        if (video == found->second.end()) continue;
        next.program = number;
        next.videoPid = video->pid;
        next.videoType = video->type;
        setSound(next, found->second);
        break;
    }
    // No programme with pictures, every table in: a radio multiplex, whose first service with sound plays.
    if (next.program < 0 && allKnown) {
        for (const auto& [number, pmtPid] : programs_) {
            const std::vector<Stream>& streams = streams_[number];
            if (std::none_of(streams.begin(), streams.end(), [](const Stream& st) { return st.audio; })) continue;
            next.program = number;
            setSound(next, streams);
            break;
        }
    }
    // generation_ moves only when some field of the choice differs.
    if (next == choice_) return;
    choice_ = next;
    ++generation_;
}

void TsProgram::setSound(Choice& choice, const std::vector<Stream>& streams) {
    const auto audio = std::find_if(streams.begin(), streams.end(), [](const Stream& st) { return st.audio; });
    if (audio == streams.end()) return;
    choice.audioPid = audio->pid;
    choice.audioType = audio->type;
}
