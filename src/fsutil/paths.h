// Pure path routines. The program works on POSIX paths (namespace calvorin);
// the Windows forms (namespace calvorin::win) read the paths of archives and
// logs written on Windows and keep the original rules testable.
#pragma once

#include <string>
#include <string_view>

namespace calvorin {

// 1-based position of the last occurrence of sub in text; 0 when none or sub is empty.
int lastpos(std::string_view sub, std::string_view text);
std::string reversestr(std::string_view text);

// Removes one trailing "/", never the root itself.
void stripslash(std::string& path);
std::string stripslashed(std::string path);
std::string parentpart(std::string_view path);  // "/x" gives "/"
std::string upperdir(std::string_view path);    // the same as parentpart on POSIX
std::string lastpart(std::string_view path);    // "/" and "x" give ""
// inner equals outer or lies inside it; bytes compared exactly.
bool issubpath(std::string_view outer, std::string_view inner);
// Joins a folder and a name without doubling the separator.
std::string joinpath(std::string_view dir, std::string_view name);
// A leading "~" or "~/" stands for the home folder.
std::string expandhome(std::string_view path);

namespace win {
void stripslash(std::string& path);
std::string stripslashed(std::string path);
std::string parentpart(std::string_view path);
std::string upperdir(std::string_view path);
std::string lastpart(std::string_view path);
bool issubpath(std::string_view outer, std::string_view inner);  // A-Z folded
}  // namespace win

// 1 for 'A'/'a' up to 26 for 'Z'/'z'; 0 for anything else.
unsigned char drivenumber(char c);

}  // namespace calvorin
