// SPDX-License-Identifier: Apache-2.0
#pragma once

// Report lines and names read from a file are bytes. Where the bytes form valid UTF-8 they stand
// for those characters; every other byte stands for one character of its own, its Latin-1 value,
// so that no byte is ever dropped or merged. Both front ends count and show characters this way.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// Decodes the character at the start of bytes (which must not be empty) into *out and returns
// the number of bytes it took: the length of a valid UTF-8 sequence, else 1.
int DecodeCharacter(std::string_view bytes, char32_t* out);

// The number of characters the bytes stand for.
std::size_t CountCharacters(std::string_view bytes);

// Appends the bytes to out as valid UTF-8: valid sequences unchanged, every other byte as the
// UTF-8 form of its Latin-1 character.
void AppendAsUtf8(std::string_view bytes, std::string& out);

// Appends the UTF-8 form of one character.
void AppendUtf8(char32_t c, std::string& out);

// The printable-ASCII run at the start of bytes, eight bytes at a time: most report text is ASCII.
std::size_t PrintableAsciiRun(std::string_view bytes);

// Whether the bytes are printable ASCII and tabs only: text a terminal shows as it stands.
bool IsPlainTerminalText(std::string_view bytes);

// Appends the bytes to out for a terminal: every control character (C0 but tab, DEL and C1), which
// a terminal would obey rather than show, becomes a visible \xHH for each of its bytes (a raw
// byte 0x85 gives \x85, the UTF-8 form of U+0085 gives \xC2\x85); every other byte is kept.
void AppendEscapedForTerminal(std::string_view bytes, std::string& out);

// The last component of a slash-separated path: the file's display title.
std::string LastPathComponent(const std::string& path);

}  // namespace vantrel
