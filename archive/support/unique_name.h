// Names for files and folders that are made anew and must not be an
// existing entry's: a fixed prefix and a few characters drawn at random.
// Whoever makes one still makes it exclusively (O_EXCL, mkdir) and draws
// again when the name was taken: a name is never trusted to be free.
#pragma once

#include <cstdint>
#include <string>

namespace datamend {

// How many characters follow the prefix: 62^6, about 5.7e10 names, so a
// name is taken by chance hardly ever.
inline constexpr size_t kUniquePartLength = 6;

// kUniquePartLength characters, each a letter or a digit.
std::string UniqueNamePart();

// 64 bits drawn at random (from the kernel; where it gives none, from the
// clock, the process and a counter, mixed).
uint64_t RandomBits();

// Whether `c` is a character UniqueNamePart draws.
bool IsUniqueNameCharacter(char c);

}  // namespace datamend
