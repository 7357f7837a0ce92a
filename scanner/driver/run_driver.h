#pragma once
// The scanner's spine: start-up and the pipeline of stages, from the command line to the end
// of the run.

#include <string>
#include <vector>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Runs the whole scanner on `params` (the command-line parameters, without the program name)
/// and returns the process's exit code. Every end of the run, early exits included, comes
/// back here; the serial port is released on the way out except after a reboot.
int RunScanner(const RunServices& services, const std::vector<std::string>& params);

/// Start-up: screen, configuration, command line, port, TAG's files, status screen and log
/// header. Ends the process on the fatal start-up errors.
void StartUp(RunContext& run, const std::vector<std::string>& params);

/// Upper-cases the path settings and the upload's name, directory and DIR file in place.
void UpperCasePaths(RunContext& run);

/// Replaces the default work-directory text by the directories below UploadDir.
void SetDefaultWorkDirs(RunContext& run);

/// Resolves DirFilePath: "@NAME" lies in GfilesDir, any other name in UploadDir.
void ResolveDirFilePath(RunContext& run);

/// Creates LogFile with its header when no such file is there (never cutting one another node
/// made meanwhile); a log that cannot be made gets an error-file entry and the run goes on.
void CreateLogFileIfMissing(RunContext& run);

/// The pipeline after start-up; ends in EndOfRun.
[[noreturn]] void RunPipeline(RunContext& run);

}  // namespace kelvane::scanner
