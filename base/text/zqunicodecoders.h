// Character decoders and encoders of the Unicode route: one pair per byte format, chosen by
// set id, and the byte-order marks of the Unicode forms.
//
// A decoder reads one character at *cursor (before end) and answers its code (a character code
// of zqunitables.h, or a code point for the Unicode forms), moving *cursor past it. When the
// source ends inside a character it clears *ok, leaves *cursor and the state record as they
// were and answers 0. It answers kNoCharacter when it consumed only shifts (an escape sequence
// or the end of a UTF-7 run) and the source ended before a character.
//
// An encoder writes one character at *cursor (before end) and moves *cursor past it; when the
// whole character does not fit it clears *ok and writes nothing. A code the format cannot hold
// is written as 0x1A; encoders never write an invalid sequence.
//
// Stateless formats ignore the state record (may be null); 20002-20004 and 65000 need one.
#pragma once

#include <cstdint>

constexpr uint32_t kNoCharacter = 0xFFFFFFFF;

// Where a restart point was set by the last call (for the driver, which knows the positions
// on the other side).
enum tRestartMark : uint8_t {
  kRestartNone = 0,
  kRestartBefore = 1,  // at the start of what the call read or wrote
  kRestartAfter = 2    // after it
};

struct tCodingStateData {
  uint8_t shift = 0;                    // 0 = initial
  uint8_t* dstRestart = nullptr;        // destination at the last restart point
  const uint8_t* srcRestart = nullptr;  // source at the last restart point
  uint8_t param = 0;  // ISO-2022: final byte of the double-byte designation; UTF-7: pending bits
  uint32_t bits = 0;  // UTF-7: the pending bits' value
  tRestartMark mark = kRestartNone;
};

using tCharDecoder = uint32_t (*)(const uint8_t** cursor, const uint8_t* end, bool* ok,
                                  tCodingStateData* state);
using tCharEncoder = void (*)(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                              tCodingStateData* state);

uint32_t single_byte_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                                     tCodingStateData* state);
uint32_t SHIFTJIS_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                                  tCodingStateData* state);
uint32_t StdWC_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                               tCodingStateData* state);
uint32_t EUC8_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                              tCodingStateData* state);
uint32_t EUC7_charset_decoder(const uint8_t** cursor, const uint8_t* end, bool* ok,
                              tCodingStateData* state);
uint32_t utf16le_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                             tCodingStateData* state);
uint32_t utf16be_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                             tCodingStateData* state);
uint32_t utf32le_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                             tCodingStateData* state);
uint32_t utf32be_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                             tCodingStateData* state);
uint32_t utf7_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                          tCodingStateData* state);
uint32_t utf8_char_decode(const uint8_t** cursor, const uint8_t* end, bool* ok,
                          tCodingStateData* state);

void single_byte_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                                 tCodingStateData* state);
void SHIFTJIS_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                              tCodingStateData* state);
void StdWC_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                           tCodingStateData* state);
void EUC8_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                          tCodingStateData* state);
void EUC7_charset_encoder(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                          tCodingStateData* state);
void utf16le_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                         tCodingStateData* state);
void utf16be_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                         tCodingStateData* state);
void utf32le_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                         tCodingStateData* state);
void utf32be_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                         tCodingStateData* state);
void utf7_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                      tCodingStateData* state);
void utf8_char_encode(uint32_t code, uint8_t** cursor, uint8_t* end, bool* ok,
                      tCodingStateData* state);

// The decoder and encoder of a set id (the single-byte pair for every id not listed).
tCharDecoder GetCharDecoder(uint16_t charset);
tCharEncoder GetCharEncoder(uint16_t charset);
// True for the ids with a state record: 20002, 20003, 20004 and 65000.
bool HasCodingState(uint16_t charset);
// A fresh state record for charset: its designation byte (0x42, 0x43, 0x41 for 20002-20004)
// and the restart points at the given starts. Null for a stateless set or without memory.
tCodingStateData* CreateDecoderStateData(const uint8_t* srcStart, uint8_t* dstStart,
                                         uint16_t charset);
tCodingStateData* CreateEncoderStateData(uint8_t* dstStart, uint16_t charset);
// Free a state record (null allowed) and clear the pointer; the drivers finish the states
// (FinishEncoderState and the decoder's restart point) before.
void DisposeDecoderStateData(tCodingStateData** state);
void DisposeEncoderStateData(tCodingStateData** state);
// Closes an encoder's shifted state at *cursor: ISO-2022 returns to its single-byte set, a
// UTF-7 run ends with "-". Answers false when that does not fit (nothing written).
bool FinishEncoderState(uint16_t charset, tCodingStateData* state, uint8_t** cursor,
                        uint8_t* end);

// Writes the byte-order mark of form (1200, 1201, 12000, 12001, 65001) when room allows;
// answers the bytes written (0 for another form or too little room).
uint32_t PutByteOrderMark(uint8_t* dst, uint32_t room, uint16_t form);
// Detects a byte-order mark at *src: moves *src past it, reduces *length, stores its form in
// *form and answers its length; answers 0 and changes nothing when there is none.
uint32_t GetByteOrderMark(const uint8_t** src, int32_t* length, uint16_t* form);

// The UTF-7 character classes of RFC 2152: the base-64 alphabet, Set D with the white space,
// and Set O.
extern const char utf7base64chars[];
extern const char utf7directchars[];
extern const char utf7optionalchars[];
