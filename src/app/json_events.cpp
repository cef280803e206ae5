#include "app/json_events.h"

#include "app/load_words.h"
#include "app/token_words.h"
#include "app/version.h"

#include <cstdio>
#include <iterator>

#include "cryptoki/rv_names.h"
#include "platform/platform.h"
#include "probe/pin_refusals.h"

namespace {

// The hash names of oaep_variants, in its order.
constexpr const char* variant_hash_names[oaep_variant_count] = {"SHA-1", "SHA-256", "SHA-512"};

// Whether a variant's rv is a module's answer for it. A withheld PIN and a
// key too large to try are the tool's decisions: no module was asked.
bool carries_module_answer(VariantStatus status) {
  switch (status) {
    case VariantStatus::pin_withheld:
    case VariantStatus::key_too_large:
      return false;
    case VariantStatus::not_run:
    case VariantStatus::login_failed:
    case VariantStatus::no_public_key:
    case VariantStatus::no_key_pair:
    case VariantStatus::decrypt_failed:
    case VariantStatus::encrypt_failed:
    case VariantStatus::unsupported:
    case VariantStatus::supported:
    case VariantStatus::raw_mismatch:
    case VariantStatus::raw_unchecked:
    case VariantStatus::nonstandard:
      return true;
  }
  return true;
}

// The "pin_withheld" object: "reason", and for a token that refused the PIN
// earlier in the run its answer then ("rv", "rv_name"); for a full list,
// "limit", how many tokens it holds.
void json_add_pin_withheld(JsonLine& line, const ProbeResult& probe) {
  json_begin_object(line, "pin_withheld");
  json_add_text(line, "reason", pin_withheld_word(probe.pin_withheld));
  if (probe.pin_withheld == PinWithheld::refused_before) {
    json_add_rv(line, probe.earlier_refusal);
  }
  if (probe.pin_withheld == PinWithheld::refusals_full) {
    json_add_number(line, "limit", pin_refusal_capacity);
  }
  json_end_container(line);
}

// A check against the standard: `key` true or false when it ran, else null
// with the reason under `reason_key`.
void json_add_check(JsonLine& line, const char* key, const char* reason_key, StandardCheck check) {
  const char* reason = check_not_run_word(check);
  if (reason == nullptr) {
    json_add_bool(line, key, check == StandardCheck::passed);
    return;
  }
  json_add_null(line, key);
  json_add_text(line, reason_key, reason);
}

// The words of the flags set, in an array.
void json_add_flags(JsonLine& line, const char* key, const FlagTable& table, CK_FLAGS flags) {
  json_begin_array(line, key);
  for (std::size_t index = 0; index < table.count; ++index) {
    if ((flags & table.rows[index].flag) != 0) {
      json_add_text(line, nullptr, table.rows[index].word);
    }
  }
  json_end_container(line);
}

// A counter as a number, null for CK_UNAVAILABLE_INFORMATION, "unlimited"
// for CK_EFFECTIVELY_INFINITE where it means that.
void json_add_counter(JsonLine& line, const char* key, CK_ULONG value, bool may_be_unlimited) {
  switch (counter_kind(value, may_be_unlimited)) {
    case CounterKind::number:
      json_add_number(line, key, value);
      return;
    case CounterKind::unavailable:
      json_add_null(line, key);
      return;
    case CounterKind::unlimited:
      json_add_text(line, key, "unlimited");
      return;
  }
}

void json_add_version(JsonLine& line, const char* key, const CK_VERSION& version) {
  char text[firmware_text_size];
  version_text(version, text);
  json_add_text(line, key, text);
}

void json_add_pin(JsonLine& line, const char* key, const PinFlags& pin, bool with_initialized) {
  json_begin_object(line, key);
  if (with_initialized) {
    json_add_bool(line, "initialized", pin.initialized);
  }
  json_add_bool(line, "count_low", pin.count_low);
  json_add_bool(line, "final_try", pin.final_try);
  json_add_bool(line, "locked", pin.locked);
  json_add_bool(line, "to_be_changed", pin.to_be_changed);
  json_end_container(line);
}

void json_add_memory(JsonLine& line, const char* key, CK_ULONG total, CK_ULONG free) {
  json_begin_object(line, key);
  json_add_counter(line, "total", total, false);
  json_add_counter(line, "free", free, false);
  json_add_bool(line, "free_above_total", out_of_order(free, total));
  json_end_container(line);
}

void json_add_mechanism(JsonLine& line, const char* key, const MechanismFacts& facts) {
  json_begin_object(line, key);
  switch (facts.answer) {
    case MechanismAnswer::offered:
      json_add_bool(line, "offered", true);
      json_add_number(line, "min_bits", facts.min_key_size);
      json_add_number(line, "max_bits", facts.max_key_size);
      json_add_bool(line, "out_of_order", facts.min_key_size > facts.max_key_size);
      json_add_bool(line, "likely_bytes", rsa_sizes_look_like_bytes(facts));
      json_add_flags(line, "flags", mechanism_flag_words, facts.flags);
      break;
    case MechanismAnswer::not_offered:
      json_add_bool(line, "offered", false);
      break;
    case MechanismAnswer::failed:
      json_add_null(line, "offered");
      json_add_rv(line, facts.rv);
      break;
    case MechanismAnswer::not_asked:
      json_add_null(line, "offered");
      break;
  }
  json_end_container(line);
}

}  // namespace

void json_add_token_details(JsonLine& line, const TokenDetails& details) {
  const ReaderFacts& reader = details.reader;
  if (!reader.known) {
    json_add_null(line, "reader");
  } else {
    json_begin_object(line, "reader");
    json_add_text(line, "description", reader.description);
    json_add_text(line, "manufacturer", reader.manufacturer);
    json_add_flags(line, "flags", slot_flag_words, reader.flags);
    json_add_version(line, "hardware_version", reader.hardware_version);
    json_add_version(line, "firmware_version", reader.firmware_version);
    json_end_container(line);
  }
  json_begin_object(line, "pin");
  json_add_pin(line, "user", user_pin_flags(details.flags), true);
  json_add_pin(line, "so", so_pin_flags(details.flags), false);
  json_add_counter(line, "min_length", details.min_pin_length, false);
  json_add_counter(line, "max_length", details.max_pin_length, false);
  json_add_bool(line, "lengths_out_of_order", out_of_order(details.min_pin_length, details.max_pin_length));
  json_end_container(line);
  json_add_flags(line, "flags", token_flag_words, details.flags);
  const CK_FLAGS unnamed = unnamed_flags(token_flag_words, details.flags);
  if (unnamed != 0) {
    json_add_number(line, "other_flags", unnamed);
  }
  json_begin_object(line, "sessions");
  json_add_counter(line, "max", details.max_sessions, true);
  json_add_counter(line, "open", details.open_sessions, false);
  json_add_counter(line, "max_rw", details.max_rw_sessions, true);
  json_add_counter(line, "open_rw", details.open_rw_sessions, false);
  json_end_container(line);
  json_begin_object(line, "memory");
  json_add_memory(line, "public", details.total_public_memory, details.free_public_memory);
  json_add_memory(line, "private", details.total_private_memory, details.free_private_memory);
  json_end_container(line);
  json_add_version(line, "hardware_version", details.hardware_version);
  json_add_text(line, "clock", (details.flags & CKF_CLOCK_ON_TOKEN) != 0 ? details.clock : nullptr);
  json_begin_object(line, "rsa");
  json_add_mechanism(line, "key_pair_gen", details.key_pair_generation);
  json_add_mechanism(line, "oaep", details.oaep);
  json_end_container(line);
}

void event_begin(JsonLine& line, const char* event) {
  json_begin(line);
  json_add_text(line, "event", event);
  json_add_time(line, "time", platform_utc_now());
}

void event_begin_error(JsonLine& line, const char* kind, const char* message) {
  event_begin_error(line, kind, TextPieces{{message}, 1});
}

void event_begin_error(JsonLine& line, const char* kind, const TextPieces& message) {
  event_begin(line, "error");
  json_add_text(line, "kind", kind);
  json_add_pieces(line, "message", message);
}

// Every text of ours joins whole: none has more pieces than the line
// writer takes.
static_assert(text_max_pieces <= json_max_text_pieces);

void json_add_pieces(JsonLine& line, const char* key, const TextPieces& text) {
  json_add_text_pieces(line, key, text.pieces, text.count);
}

void build_start_event(JsonLine& line, const char* module_path, std::uint32_t interval_ms, bool once,
                       bool pin_given, bool pcsc_wake) {
  event_begin(line, "start");
  json_add_text(line, "version", program_version());
  json_add_text(line, "build", program_build());
  json_add_whole_text(line, "module", module_path);
  json_add_number(line, "interval_ms", interval_ms);
  json_add_bool(line, "once", once);
  json_add_bool(line, "pin_given", pin_given);
  json_begin_array(line, "wake");
  if (!once) {
    json_add_text(line, nullptr, "timer");
    if (pcsc_wake) {
      json_add_text(line, nullptr, "pcsc");
    }
  }
  json_end_container(line);
}

namespace {

struct PcscCodeName {
  std::uint32_t code;
  const char* name;
};

// The answers a failing set-up or wait gives, as the systems name them.
constexpr PcscCodeName pcsc_code_names[] = {
    {0x80100001U, "SCARD_F_INTERNAL_ERROR"},  {0x80100002U, "SCARD_E_CANCELLED"},
    {0x80100003U, "SCARD_E_INVALID_HANDLE"},  {0x80100004U, "SCARD_E_INVALID_PARAMETER"},
    {0x80100006U, "SCARD_E_NO_MEMORY"},       {0x80100008U, "SCARD_E_INSUFFICIENT_BUFFER"},
    {0x80100009U, "SCARD_E_UNKNOWN_READER"},  {0x8010000AU, "SCARD_E_TIMEOUT"},
    {0x80100014U, "SCARD_F_UNKNOWN_ERROR"},   {0x80100017U, "SCARD_E_READER_UNAVAILABLE"},
    {0x8010001DU, "SCARD_E_NO_SERVICE"},      {0x8010001EU, "SCARD_E_SERVICE_STOPPED"},
    {0x8010001FU, "SCARD_E_UNEXPECTED"},      {0x8010002EU, "SCARD_E_NO_READERS_AVAILABLE"},
};

}  // namespace

const char* pcsc_code_name(std::uint32_t code) {
  for (const PcscCodeName& row : pcsc_code_names) {
    if (row.code == code) {
      return row.name;
    }
  }
  return nullptr;
}

void build_end_event(JsonLine& line, const char* reason) {
  event_begin(line, "end");
  json_add_text(line, "reason", reason);
}

void json_add_rv(JsonLine& line, CK_RV rv) {
  json_add_number(line, "rv", rv);
  json_add_text(line, "rv_name", rv_name(rv));
}

void json_add_identity(JsonLine& line, CK_SLOT_ID slot, const CleanedIdentity& identity) {
  json_add_number(line, "slot", slot);
  json_add_text(line, "label", identity.known ? identity.label : nullptr);
  json_add_text(line, "manufacturer", identity.known ? identity.manufacturer : nullptr);
  json_add_text(line, "model", identity.known ? identity.model : nullptr);
  json_add_text(line, "serial", identity.known ? identity.serial : nullptr);
  json_add_text(line, "firmware", identity.known ? identity.firmware : nullptr);
  json_add_whole_text(line, "uri", identity.known ? identity.uri : nullptr);
}

void json_add_oaep(JsonLine& line, const OaepAssessment& assessment) {
  json_begin_object(line, "oaep");
  PieceTexts texts;
  json_add_pieces(line, "verdict", oaep_verdict_words(assessment.verdict, texts));
  json_add_text(line, "source", oaep_source_word(assessment.source));
  switch (assessment.source) {
    case OaepSource::mechanism_list:
    case OaepSource::token_flags:
      break;
    case OaepSource::probe: {
      const ProbeResult& probe = assessment.probe;
      if (probe.pin_withheld != PinWithheld::no) {
        json_add_pin_withheld(line, probe);
      }
      json_begin_array(line, "variants");
      for (int variant = 0; variant < oaep_variant_count; ++variant) {
        json_begin_object(line, nullptr);
        json_add_text(line, "hash", variant_hash_names[variant]);
        json_add_text(line, "status", variant_status_word(probe.status[variant]));
        if (carries_module_answer(probe.status[variant])) {
          json_add_rv(line, probe.rv[variant]);
        }
        const char* road = road_word(probe.road[variant]);
        if (probe.status[variant] == VariantStatus::supported && road != nullptr) {
          json_add_text(line, "road", road);
        }
        json_add_check(line, "decrypts_standard", "decrypts_standard_not_run", probe.decrypts_standard[variant]);
        json_add_check(line, "encrypts_standard", "encrypts_standard_not_run", probe.encrypts_standard[variant]);
        json_end_container(line);
      }
      json_end_container(line);
      if (probe.demo_variant >= 0) {
        json_add_number(line, "demo_ciphertext_length", probe.demo_length);
      }
      break;
    }
  }
  json_end_container(line);
}

namespace {

void add_found_facts(JsonLine& line, const LoadDiagnosis& diagnosis) {
  json_add_text(line, "found_architecture", architecture_word(diagnosis.dependency_architecture));
  json_add_number(line, "found_bits", diagnosis.dependency_bits);
}

// The "diagnosis" object. Its long texts (the folders searched and the
// paths) are each written with `keep` bytes left free behind them, and the
// bytes of the facts that follow them; without `texts` they are left out,
// for the measure of the facts alone.
void add_load_diagnosis(JsonLine& line, const LoadDiagnosis& diagnosis, std::size_t keep, bool texts) {
  json_begin_object(line, "diagnosis");
  json_add_text(line, "kind", load_problem_name(diagnosis.kind));
  switch (diagnosis.kind) {
    case LoadProblem::not_there:
      json_add_text(line, "what", not_there_name(diagnosis.not_there));
      if (texts && diagnosis.searched && diagnosis.looked.length != 0) {
        json_add_text_keeping(line, "searched", heap_text_string(diagnosis.looked), keep);
      }
      break;
    case LoadProblem::not_a_library:
      json_add_text(line, "what", not_a_library_name(diagnosis.not_a_library));
      if (module_format_word(diagnosis.format) != nullptr) {
        json_add_text(line, "format", module_format_word(diagnosis.format));
      }
      if (diagnosis.not_a_library == NotALibrary::cut_short) {
        json_add_number(line, "size", diagnosis.file_size);
        json_add_number(line, "expected_size", diagnosis.expected_size);
      }
      break;
    case LoadProblem::wrong_architecture:
      json_add_text(line, "module_architecture", architecture_word(diagnosis.module_architecture));
      json_add_number(line, "module_bits", diagnosis.module_bits);
      if (diagnosis.module_architecture == CpuArchitecture::other) {
        json_add_number(line, "module_machine", diagnosis.module_machine);
      }
      json_add_text(line, "program_architecture", architecture_word(diagnosis.program_architecture));
      json_add_number(line, "program_bits", diagnosis.program_bits);
      if (texts && diagnosis.usual_folder.length != 0) {
        const UsualFolderWords usual = usual_folders_words(diagnosis);
        json_add_text_pieces_keeping(line, "usual_folders", usual.pieces, std::size(usual.pieces), keep);
      }
      if (texts && diagnosis.other_version.length != 0) {
        json_add_whole_text_keeping(line, "other_version", heap_text_string(diagnosis.other_version), keep);
      }
      break;
    case LoadProblem::missing_dependency:
      json_add_whole_text(line, "dependency", diagnosis.dependency);
      if (diagnosis.needed_by[0] != '\0') {
        json_add_whole_text(line, "needed_by", diagnosis.needed_by);
      }
      if (diagnosis.dependency_found.length != 0) {
        if (texts) {
          JsonLine scratch{};
          json_begin(scratch);
          add_found_facts(scratch, diagnosis);
          json_add_whole_text_keeping(line, "found", heap_text_string(diagnosis.dependency_found),
                                      keep + scratch.length);
        }
        add_found_facts(line, diagnosis);
      }
      if (texts && diagnosis.looked.length != 0) {
        json_add_text_keeping(line, "searched", heap_text_string(diagnosis.looked), keep);
      }
      break;
    case LoadProblem::other:
    case LoadProblem::path_too_long:
      break;
  }
  if (texts && diagnosis.redirected) {
    json_add_whole_text_keeping(line, "redirected_to", heap_text_string(diagnosis.redirected_path), keep);
  }
  if (diagnosis.heap_refused) {
    json_mark_left_out(line);  // what it had found out is lost
  }
  json_end_container(line);
}

}  // namespace

void json_add_load_diagnosis(JsonLine& line, const LoadDiagnosis& diagnosis, std::size_t keep) {
  add_load_diagnosis(line, diagnosis, keep, true);
}

std::size_t json_load_diagnosis_facts_size(const LoadDiagnosis& diagnosis) {
  JsonLine scratch{};
  json_begin(scratch);
  add_load_diagnosis(scratch, diagnosis, 0, false);
  return scratch.length;  // its "{" stands for the member's comma
}

const char* variant_status_word(VariantStatus status) {
  switch (status) {
    case VariantStatus::supported:
      return "supported";
    case VariantStatus::unsupported:
      return "unsupported";
    case VariantStatus::encrypt_failed:
      return "encrypt-failed";
    case VariantStatus::decrypt_failed:
      return "decrypt-failed";
    case VariantStatus::pin_withheld:
      return "pin-withheld";
    case VariantStatus::raw_mismatch:
      return "raw-mismatch";
    case VariantStatus::raw_unchecked:
      return "raw-unchecked";
    case VariantStatus::nonstandard:
      return "nonstandard";
    case VariantStatus::key_too_large:
      return "key-too-large";
    case VariantStatus::no_key_pair:
      return "no-key-pair";
    case VariantStatus::no_public_key:
      return "no-public-key";
    case VariantStatus::login_failed:
      return "login-failed";
    case VariantStatus::not_run:
      return "not-run";
  }
  return "unknown";
}

const char* check_not_run_word(StandardCheck check) {
  switch (check) {
    case StandardCheck::passed:
    case StandardCheck::failed:
      return nullptr;
    case StandardCheck::no_round_trip:
      return "no-round-trip";
    case StandardCheck::no_key_values:
      return "no-modulus-or-exponent";
    case StandardCheck::raw_refused:
      return "raw-refused";
    case StandardCheck::no_oaep_decryption:
      return "no-oaep-decryption";
    case StandardCheck::no_digest:
      return "digest-self-test-failed";
    case StandardCheck::no_resources:
      return "no-resources";
  }
  return "no-resources";
}

const char* road_word(VariantRoad road) {
  switch (road) {
    case VariantRoad::none:
      return nullptr;
    case VariantRoad::single_part:
      return "single-part";
    case VariantRoad::multi_part:
      return "multi-part";
    case VariantRoad::raw_check:
      return "raw-check";
  }
  return nullptr;
}

const char* watch_end_word(WatchEnd end) {
  switch (end) {
    case WatchEnd::once:
      return "once";
    case WatchEnd::interrupt:
      return "interrupt";
    case WatchEnd::memory:
      return "memory";
    case WatchEnd::list_failed:
      return "slot-list-failed";  // no "end" event follows it; named all the same
    case WatchEnd::output_lost:
      return "output-lost";  // nothing can carry it; named all the same
  }
  return "memory";
}

const char* architecture_word(CpuArchitecture architecture) {
  switch (architecture) {
    case CpuArchitecture::unknown:
      return nullptr;
    case CpuArchitecture::x86:
      return "x86";
    case CpuArchitecture::x64:
      return "x64";
    case CpuArchitecture::arm:
      return "arm";
    case CpuArchitecture::arm64:
      return "arm64";
    case CpuArchitecture::other:
      return "other";
  }
  return nullptr;
}

const char* module_format_word(ModuleFileFormat format) {
  switch (format) {
    case ModuleFileFormat::none:
      return nullptr;
    case ModuleFileFormat::pe:
      return "pe";
    case ModuleFileFormat::elf:
      return "elf";
  }
  return nullptr;
}
