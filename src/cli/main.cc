// vantorix-cli: the backup unpacker from a shell. `list` shows the app types of a backup folder,
// `info` what its descriptor says, `extract` unpacks one of them as the dialog's extract button
// does, `verify` checks them without writing.
#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "base/codepage.h"
#include "cli/cli_text.h"
#include "cli/commands.h"
#include "cli/extract_all_command.h"
#include "cli/info_command.h"
#include "platform/process_secrets.h"
#include "cli/json_output.h"
#include "cli/verify_command.h"

namespace {

// With --json a command refused before it had a document to give still answers one: the
// message it printed on standard error.
int Finish(int code, bool json) {
  if (json && !cli::JsonDocumentPrinted()) cli::PrintJsonError(cli::LastErrorMessage());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  InitProcessLocale();
  // Before any password is read: no core dump may hold one.
  platform::ProtectProcessSecrets();

  CLI::App app(
      "Unpacks Huawei phone backups (info.xml and HarmonyOS NEXT .info.json) into "
      "plain files.",
      "vantorix-cli");
  app.set_version_flag(
      "--version", "vantorix-cli " VANTORIX_VERSION " (file version " VANTORIX_FILE_VERSION ")");
  app.require_subcommand(1);

  std::string backupDir;
  bool listJson = false;
  CLI::App* list =
      app.add_subcommand("list", "Print the app types of a backup folder, one a line.");
  list->add_option("BACKUP_DIR", backupDir, "Backup folder holding info.xml or .info.json")
      ->required();
  list->add_flag("--json", listJson, "Print one JSON document instead of the lines");

  std::string infoDir;
  bool infoJson = false;
  CLI::App* info = app.add_subcommand(
      "info",
      "Print what the backup's descriptor says (phone, encryption, key case, modules and where "
      "their data lies), without decrypting anything and without a password. Holds no key "
      "material, so it can go into a bug report.");
  info->add_option("BACKUP_DIR", infoDir, "Backup folder holding info.xml or .info.json")
      ->required();
  info->add_flag("--json", infoJson, "Print one JSON document instead of the lines");

  cli::ExtractOptions extract;
  std::string twins;
  std::string passwordFile;
  CLI::App* run = app.add_subcommand(
      "extract",
      "Unpack one app type of a backup into OUTPUT_DIR, or with --all every app type it offers. "
      "The password comes from --password-file, else the environment variable "
      "VANTORIX_PASSWORD, else a prompt on the terminal. Exit status 0 done, 1 no data for the "
      "app type or a wrong password, 2 input refused (among others an output folder inside the "
      "backup folder or one that takes no file), 3 finished, but some files could not be "
      "written (each named on standard error).");
  run->add_option("BACKUP_DIR", extract.backupDir, "Backup folder holding info.xml or .info.json")
      ->required();
  // Both optional for the parser: with --all the second one is the output folder.
  run->add_option("APP_TYPE", extract.appType,
                  "An entry printed by `list` (a twin app ends with _分身); not with --all");
  run->add_option("OUTPUT_DIR", extract.outputDir, "Output folder, created when missing");
  run->add_flag("--all", extract.all,
                "Every entry `list` prints, in one run: one line per app type as it ends, then "
                "the total; exit 3 when any app type did not end with its count or a file "
                "could not be written or was damaged");
  run->add_flag("--json", extract.json,
                "Print one JSON document (outcome, files written, damaged files, the items not "
                "written; per app type with --all) instead of the texts");
  run->add_flag("--otg", extract.otg, "The backup was made to OTG storage");
  run->add_flag("--verbose", extract.verbose,
                "Also list on standard error the entries passed over by rule (links, devices, "
                "names climbing out with .., listed files the backup lacks)");
  run->add_option("--twins", twins, "Answer to the question whether to unpack twin app data")
      ->check(CLI::IsMember({"yes", "no"}));
  run->add_option("--password-file", passwordFile,
                  "Read the backup password from the first line of FILE")
      ->type_name("FILE");
  run->add_option("--manifest", extract.manifest,
                  "Write a CSV manifest to FILE: one row per file written (path, status, check, "
                  "size, sha256, times, module, source) and per item passed over or failed; not "
                  "inside the backup folder")
      ->type_name("FILE");
  run->add_flag("--no-wait", extract.noWait,
                "Fail with exit code 2 instead of waiting when another run writes into "
                "OUTPUT_DIR");
  run->add_option("--jobs", extract.jobs,
                  "Threads writing the unpacked files (1 writes them one after another); by "
                  "default one per core, at most 8; with --all each app type gets N, by "
                  "default 4, as app types run side by side")
      ->type_name("N")
      ->check(CLI::Range(1u, 64u));

  cli::VerifyOptions verify;
  std::string verifyPasswordFile;
  CLI::App* check = app.add_subcommand(
      "verify",
      "Read and decrypt every stored file of one app type (or of all with --all) and check it "
      "against the checks the backup carries (password check values, GCM tags), writing "
      "nothing. One line per module: files checked, verified, damaged, unchecked, unreadable, "
      "entries read; damaged files on standard error. Exit 0 when nothing was damaged or "
      "unreadable, 1 for a wrong password or no such module, 3 otherwise. The password comes "
      "as for extract.");
  check->add_option("BACKUP_DIR", verify.backupDir, "Backup folder holding info.xml or .info.json")
      ->required();
  check->add_option("APP_TYPE", verify.appType, "An entry printed by `list`");
  check->add_flag("--all", verify.all, "Every app type of the backup");
  check->add_flag("--otg", verify.otg, "The backup was made to OTG storage");
  check->add_flag("--json", verify.json,
                  "Print one JSON document (per app type the counts and the damaged files) "
                  "instead of the lines");
  check->add_option("--password-file", verifyPasswordFile,
                    "Read the backup password from the first line of FILE")
      ->type_name("FILE");

  try {
    app.parse(argc, argv);
    if (run->parsed()) {
      // Counted, not tested for text: an empty argument is still an argument.
      size_t paths = run->count("APP_TYPE") + run->count("OUTPUT_DIR");
      if (extract.all) {
        if (paths > 1) {
          throw CLI::ValidationError("--all", "takes BACKUP_DIR and OUTPUT_DIR, no APP_TYPE");
        }
        extract.outputDir = std::move(extract.appType);
        extract.appType.clear();
        ++paths;
      }
      if (paths < 2) throw CLI::RequiredError("OUTPUT_DIR");
    }
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? cli::kExitOk : cli::kExitUsage;
  }

  if (list->parsed()) return Finish(cli::RunList(backupDir, listJson), listJson);
  if (info->parsed()) return Finish(cli::RunInfo(infoDir, infoJson), infoJson);
  if (check->parsed()) {
    if (check->count("--password-file") > 0) verify.passwordFile = verifyPasswordFile;
    return Finish(cli::RunVerify(verify), verify.json);
  }

  if (run->count("--twins") > 0) extract.twins = twins == "yes";
  if (run->count("--password-file") > 0) extract.passwordFile = passwordFile;
  if (extract.all) return Finish(cli::RunExtractAll(extract), extract.json);
  return Finish(cli::RunExtract(extract), extract.json);
}
