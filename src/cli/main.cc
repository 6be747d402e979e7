// vantorix-cli: the backup unpacker from a shell. `list` shows the app types of a backup folder,
// `info` what its descriptor says, `extract` unpacks one of them as the dialog's extract button
// does.
#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "base/codepage.h"
#include "cli/cli_text.h"
#include "cli/commands.h"
#include "cli/info_command.h"

int main(int argc, char** argv) {
  InitProcessLocale();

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
      "Unpack one app type of a backup into OUTPUT_DIR. The password comes from "
      "--password-file, else the environment variable VANTORIX_PASSWORD, else a prompt on the "
      "terminal.");
  run->add_option("BACKUP_DIR", extract.backupDir, "Backup folder holding info.xml or .info.json")
      ->required();
  run->add_option("APP_TYPE", extract.appType,
                  "An entry printed by `list` (a twin app ends with _分身)")
      ->required();
  run->add_option("OUTPUT_DIR", extract.outputDir, "Output folder, created when missing")
      ->required();
  run->add_flag("--otg", extract.otg, "The backup was made to OTG storage");
  run->add_option("--twins", twins, "Answer to the question whether to unpack twin app data")
      ->check(CLI::IsMember({"yes", "no"}));
  run->add_option("--password-file", passwordFile,
                  "Read the backup password from the first line of FILE")
      ->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? cli::kExitOk : cli::kExitUsage;
  }

  if (list->parsed()) return cli::RunList(backupDir, listJson);
  if (info->parsed()) return cli::RunInfo(infoDir, infoJson);

  if (run->count("--twins") > 0) extract.twins = twins == "yes";
  if (run->count("--password-file") > 0) extract.passwordFile = passwordFile;
  return cli::RunExtract(extract);
}
