// The words for a load diagnosis: the names the JSON events give its kinds
// and members, and the lines that tell a help desk what is wrong and what to
// do.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "cryptoki/load_diagnosis.h"
#include "report/events.h"

// "not-there", "not-a-library", "wrong-architecture", "missing-dependency",
// "other", "path-too-long"; and the members' values "no-file", "folder", "unreadable";
// "unknown-format", "damaged-headers", "cut-short", "program",
// "foreign-format". Never null.
const char* load_problem_name(LoadProblem kind);
const char* not_there_name(NotThere what);
const char* not_a_library_name(NotALibrary what);

// "x86", "x64", "ARM", "ARM64", "another processor", "an unknown processor":
// never null.
const char* architecture_name(CpuArchitecture architecture);

// Where a library for this program usually sits, as words for a sentence:
// "C:\Windows\SysWOW64 or under C:\Program Files (x86)", or the one folder
// the system has. Three pieces, the last two empty for one folder.
struct UsualFolderWords {
  const char* pieces[3];
};
UsualFolderWords usual_folders_words(const LoadDiagnosis& diagnosis);

// Where lines of words go, one at a time, as they are made: `write` gets
// each line's printf format and its arguments, and writes the line with
// two spaces before it and a newline after it.
struct LineWriter {
  void* context;
  void (*write)(void* context, const char* format, std::va_list arguments);
};

// Writes the help-desk lines for `diagnosis` through `lines`: one or more,
// saying what is wrong and then what to do. `path` is the path as given.
void render_load_diagnosis(const LoadDiagnosis& diagnosis, const char* path, const LineWriter& lines);

// The reason a load failed as the first line tells it, in two pieces said
// one after the other: the system's text where it gave one,
// "LoadLibrary error code N" where it gave a code, "PATH: file cut short,
// not loaded" for a file never handed to it. Nothing is cut: the pieces
// point at the fact's texts, at constant words, or at `code`. Filled in
// place by load_reason_words, never copied (a piece may point at `code`).
struct LoadReasonWords {
  const char* pieces[2];
  char code[11];  // a 32-bit code in decimal, its NUL: the room the type sets

  LoadReasonWords() = default;
  LoadReasonWords(const LoadReasonWords&) = delete;
  LoadReasonWords& operator=(const LoadReasonWords&) = delete;
};
void load_reason_words(const LoadFailed& fact, LoadReasonWords& words);
