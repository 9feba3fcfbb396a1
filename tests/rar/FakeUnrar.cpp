// A stand-in for the UnRAR library that plays a scripted archive and logs every call, so that
// tests reach the codes the real library seldom gives. Built in variants: FAKE_WITH_EX adds
// RARReadHeaderEx, FAKE_WITHOUT_PASSWORD leaves RARSetPassword out.
//
// Script lines (FakeUnrarScript):
//   open CODE [null]        OpenResult; "null" returns no handle with it
//   comment TEXT            a comment read completely
//   file NAME [key=value]   flags=, size=, sizehigh=, blocks=a,b,.. (data handed to the
//                           data callback), vols=NAME:MODE,.. (volume callbacks before the
//                           data), result= (of RARProcessFile with RAR_EXTRACT), skip= (with
//                           RAR_SKIP)
//                           wait=MS (a pause before each block, for a slow extraction)
//                           write=1 (the file is written below the destination folder as
//                           the library writes it, missing folders made on the way: its
//                           bytes are zeros, as many as the blocks hold)
//   header CODE             RARReadHeader gives CODE at this point
// After the last line the header read gives 10. A program that cannot call FakeUnrarScript
// names a file that holds the script in KV_FAKE_UNRAR_SCRIPT. A callback that returns 0 makes
// RARProcessFile give 21.

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/RARArc.h"

using namespace installer;

namespace {

struct Entry {
  bool isHeaderCode = false;
  int headerCode = 0;
  std::string name;
  unsigned flags = 0;
  std::uint64_t size = 0;
  std::vector<int> blocks;
  std::vector<std::pair<std::string, int>> vols;
  int result = 0;
  int skip = 0;
  int wait = 0;
  bool write = false;
};

struct Script {
  int openResult = 0;
  bool nullHandle = false;
  bool hasComment = false;
  std::string comment;
  std::vector<Entry> entries;
};

struct Archive {
  std::string arcName;
  std::size_t next = 0;
  const Entry* current = nullptr;
  CHANGEVOLPROC changeVol = nullptr;
  PROCESSDATAPROC processData = nullptr;
};

Script gScript;
bool gScripted = false;
std::vector<std::string> gLog;
std::string gLogText;

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

Script Parse(const std::string& text) {
  Script script;
  for (const std::string& line : Split(text, '\n')) {
    std::vector<std::string> words = Split(line, ' ');
    if (words.empty()) continue;
    const std::string& kind = words[0];
    if (kind == "open") {
      script.openResult = std::stoi(words.at(1));
      script.nullHandle = words.size() > 2 && words[2] == "null";
    } else if (kind == "comment") {
      script.hasComment = true;
      script.comment = line.substr(8);
    } else if (kind == "header") {
      Entry e;
      e.isHeaderCode = true;
      e.headerCode = std::stoi(words.at(1));
      script.entries.push_back(e);
    } else if (kind == "file") {
      Entry e;
      e.name = words.at(1);
      for (std::size_t i = 2; i < words.size(); ++i) {
        auto eq = words[i].find('=');
        std::string key = words[i].substr(0, eq), value = words[i].substr(eq + 1);
        if (key == "flags") e.flags = static_cast<unsigned>(std::stoul(value, nullptr, 0));
        if (key == "size") e.size |= std::stoull(value);
        if (key == "sizehigh") e.size |= std::stoull(value) << 32;
        if (key == "result") e.result = std::stoi(value);
        if (key == "skip") e.skip = std::stoi(value);
        if (key == "wait") e.wait = std::stoi(value);
        if (key == "write") e.write = value == "1";
        if (key == "blocks")
          for (const std::string& b : Split(value, ',')) e.blocks.push_back(std::stoi(b));
        if (key == "vols")
          for (const std::string& v : Split(value, ',')) {
            auto colon = v.rfind(':');
            e.vols.emplace_back(v.substr(0, colon), std::stoi(v.substr(colon + 1)));
          }
      }
      script.entries.push_back(e);
    }
  }
  return script;
}

void Log(std::string line) { gLog.push_back(std::move(line)); }

std::string Text(const char* s) { return s ? std::string(s) : std::string("null"); }

// The next header, or the code that ends the reading.
int NextHeader(Archive* arc) {
  if (arc->next >= gScript.entries.size()) {
    Log("read 10");
    return ERAR_END_ARCHIVE;
  }
  const Entry& e = gScript.entries[arc->next++];
  if (e.isHeaderCode) {
    Log("read " + std::to_string(e.headerCode));
    return e.headerCode;
  }
  Log("read " + e.name);
  arc->current = &e;
  return ERAR_SUCCESS;
}

void Fill(char* to, std::size_t size, const std::string& from) {
  std::memset(to, 0, size);
  std::memcpy(to, from.data(), std::min(size - 1, from.size()));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void FakeUnrarScript(const char* text) {
  gScript = Parse(text);
  gScripted = true;
  gLog.clear();
}

__attribute__((visibility("default"))) void FakeUnrarNote(const char* line) { Log(line); }

__attribute__((visibility("default"))) const char* FakeUnrarLog() {
  gLogText.clear();
  for (const std::string& line : gLog) gLogText += line + "\n";
  return gLogText.c_str();
}

__attribute__((visibility("default"))) void* RAROpenArchive(RAROpenArchiveData* data) {
  if (const char* file = std::getenv("KV_FAKE_UNRAR_SCRIPT"); file && !gScripted) {
    std::ifstream in(file);
    gScript = Parse(std::string(std::istreambuf_iterator<char>(in), {}));
    gScripted = true;
  }
  Log("open " + Text(data->ArcName) + " mode " + std::to_string(data->OpenMode) + " cmtbuf " +
      std::to_string(data->CmtBufSize));
  data->OpenResult = static_cast<unsigned>(gScript.openResult);
  data->CmtState = 0;
  data->CmtSize = 0;
  if (gScript.hasComment && data->CmtBuf) {
    Fill(data->CmtBuf, data->CmtBufSize, gScript.comment);
    data->CmtSize = static_cast<unsigned>(gScript.comment.size() + 1);
    data->CmtState = 1;
  }
  if (gScript.openResult != 0 && gScript.nullHandle) return nullptr;
  auto* arc = new Archive;
  arc->arcName = Text(data->ArcName);
  return arc;
}

__attribute__((visibility("default"))) int RARCloseArchive(void* handle) {
  Log("close");
  delete static_cast<Archive*>(handle);
  return 0;
}

__attribute__((visibility("default"))) int RARReadHeader(void* handle, RARHeaderData* header) {
  auto* arc = static_cast<Archive*>(handle);
  int code = NextHeader(arc);
  if (code != ERAR_SUCCESS) return code;
  const Entry& e = *arc->current;
  Fill(header->ArcName, sizeof header->ArcName, arc->arcName);
  Fill(header->FileName, sizeof header->FileName, e.name);
  header->Flags = e.flags;
  header->UnpSize = static_cast<unsigned>(e.size);
  header->PackSize = static_cast<unsigned>(e.size);
  return ERAR_SUCCESS;
}

#ifdef FAKE_WITH_EX
__attribute__((visibility("default"))) int RARReadHeaderEx(void* handle, RARHeaderDataEx* header) {
  auto* arc = static_cast<Archive*>(handle);
  int code = NextHeader(arc);
  if (code != ERAR_SUCCESS) return code;
  const Entry& e = *arc->current;
  Fill(header->ArcName, sizeof header->ArcName, arc->arcName);
  Fill(header->FileName, sizeof header->FileName, e.name);
  header->Flags = e.flags;
  header->UnpSize = static_cast<unsigned>(e.size);
  header->UnpSizeHigh = static_cast<unsigned>(e.size >> 32);
  header->PackSize = header->UnpSize;
  header->PackSizeHigh = header->UnpSizeHigh;
  return ERAR_SUCCESS;
}
#endif

__attribute__((visibility("default"))) int RARProcessFile(void* handle, int operation, char* destPath, char* destName) {
  auto* arc = static_cast<Archive*>(handle);
  Log("process " + std::to_string(operation) + " " + Text(destPath) + " " + Text(destName));
  const Entry& e = *arc->current;
  if (operation == RAR_SKIP) return e.skip;
  for (const auto& [name, mode] : e.vols) {
    if (!arc->changeVol) {
      Log("no volume callback");
      if (mode == RAR_VOL_ASK) return ERAR_EOPEN;
      continue;
    }
    std::string copy = name;
    if (arc->changeVol(copy.data(), mode) == 0) return ERAR_UNKNOWN;
  }
  // One buffer as large as the largest block, of zeros, as the bytes written below are: a
  // handler may read all it is handed, and the kernel gives the pages of a GiB only as they
  // are read, all the same page.
  std::size_t largest = 0;
  for (int size : e.blocks) largest = std::max(largest, static_cast<std::size_t>(size > 0 ? size : 0));
  void* mapped =
      largest ? ::mmap(nullptr, largest, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) : MAP_FAILED;
  static unsigned char none[1];
  auto* block = mapped == MAP_FAILED ? none : static_cast<unsigned char*>(mapped);
  struct Unmap {
    void* at;
    std::size_t size;
    ~Unmap() {
      if (at != MAP_FAILED) ::munmap(at, size);
    }
  } unmap{mapped, largest};
  if (largest && mapped == MAP_FAILED) return ERAR_NO_MEMORY;
  for (int size : e.blocks) {
    if (e.wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(e.wait));
    if (arc->processData && arc->processData(block, size) == 0) return ERAR_UNKNOWN;
  }
  if (e.write && destPath) {
    std::filesystem::path file = std::filesystem::path(destPath) / e.name;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::uint64_t bytes = 0;
    for (int size : e.blocks) bytes += static_cast<std::uint64_t>(size);
    out << std::string(bytes, '\0');
    if (!out) return ERAR_ECREATE;
  }
  return e.result;
}

__attribute__((visibility("default"))) void RARSetChangeVolProc(void* handle, CHANGEVOLPROC proc) {
  Log("setvol");
  static_cast<Archive*>(handle)->changeVol = proc;
}

__attribute__((visibility("default"))) void RARSetProcessDataProc(void* handle, PROCESSDATAPROC proc) {
  Log("setdata");
  static_cast<Archive*>(handle)->processData = proc;
}

#ifndef FAKE_WITHOUT_PASSWORD
__attribute__((visibility("default"))) void RARSetPassword(void*, char* password) { Log("password " + Text(password)); }
#endif

}  // extern "C"
