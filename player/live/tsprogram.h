#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Reads the programme tables (PAT, PMT) of an MPEG-TS as its packets go by
// and picks what to play: the first programme, in the order the PAT lists
// them, that has pictures, with that programme's own sound. A multiplex that
// starts with a radio service therefore plays its TV service; one with no
// pictures at all plays its first service with sound. `generation`
// moves on whenever the choice changes (new PIDs, a new codec), so the
// reader can set up its decoders again in place.
class TsProgram {
public:
    struct Choice {
        int program = -1;  // programme number; -1 until a programme to play is known
        int videoPid = -1;
        int videoType = 0;  // the PMT's stream_type
        int audioPid = -1;
        int audioType = 0;
        bool operator==(const Choice&) const = default;
    };

    // One 188-byte packet.
    void packet(const uint8_t* p);

    const Choice& choice() const { return choice_; }
    unsigned generation() const { return generation_; }

    static bool IsVideoType(int type);
    static bool IsAudioType(int type, const std::vector<uint8_t>& descriptors);

private:
    struct Section {
        std::vector<uint8_t> bytes;
        bool open = false;
    };
    struct Stream {
        int pid = -1;
        int type = 0;
        bool audio = false;
    };
    void payload(int pid, bool start, const uint8_t* data, size_t size);
    void table(int pid, const uint8_t* section, size_t size);
    void pat(const uint8_t* s, size_t size);
    void pmt(int pid, const uint8_t* s, size_t size);
    void choose();
    static void setSound(Choice& choice, const std::vector<Stream>& streams);

    std::map<int, Section> sections_;             // PSI being gathered, by PID
    std::vector<std::pair<int, int>> programs_;   // (programme number, PMT PID), in PAT order
    std::map<int, std::vector<Stream>> streams_;  // programme number -> its elementary streams
    Choice choice_;
    unsigned generation_ = 0;
};
