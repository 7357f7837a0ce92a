/*
 * Runs the configured GIF utility on an upload and logs what it did to the size. CompressGif first
 * goes through the checks that can end it early, for space and, in Gif2JpgMode, for the JPEG name,
 * before it labels the stage as running. From there every path ends in FinishGifStage, which
 * closes the stage as failed or done. The result is read back from the disk, and UploadName is set
 * before the last status refresh so that the run goes on with the resulting file.
 */
#include "scanner/transforms/gif_compression.h"

#include <cstdint>
#include <string>

#include "common/pascal.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/remote_output.h"
#include "scanner/core/status_screen.h"
#include "scanner/core/upload_files.h"
#include "scanner/transforms/utility_start.h"

namespace kelvane::scanner {
namespace {

constexpr std::string_view kGifLabel = "Compressing GIF Upload!";
constexpr std::uint16_t kGifSpaceFactor = 3;
constexpr std::int32_t kNoSpaceExitCode = 31;
constexpr std::size_t kSizeWidth = 6;

std::string SizeText(std::int64_t size_bytes) {
  std::string text = std::to_string(size_bytes);
  // Short sizes are right-aligned, 1234 as "  1234"; longer ones stay whole. The test also keeps
  // the unsigned subtraction from wrapping.
  if (text.size() < kSizeWidth) text.insert(0, kSizeWidth - text.size(), ' ');
  return text;
}

void ReportNoSpace(RunContext& run) {
  RefreshStatus(run);
  WriteBeeps(run, 3);
  SayLine(run, "Not enough drive space to process " + run.UploadName.str());
  LogLine(run, run.C(8) + "  Not enough drive space to Process " + run.C(2) + run.UploadName.str() +
                   run.C(8) + "at this time.");
  LogLine(run, run.C(2) + "  Current Drive Space=" + std::to_string(run.dos.FreeSpace(0)));
  run.ScanExitCode = kNoSpaceExitCode;
}

// A failure is marked before the closing texts, a success after them.
void FinishGifStage(RunContext& run, StageState state) {
  if (state == StageState::kFailed) FinishStage(run, kGifLabel, state);
  RefreshStatus(run);
  Say(run, " All Done!");
  RemoteLine(run, " Thank You...");
  if (state == StageState::kDone) FinishStage(run, kGifLabel, state);
}

// The name 2JPG gives its result: the GIF's name with ".JPG" in place of its last four
// characters. Only a plain name is taken, since it becomes the upload's path.
std::string JpegNameOf(const std::string& gif_name) {
  // A shorter name would make size() - 4 wrap around. PHOTO.GIF gives PHOTO.JPG; an empty string
  // tells the caller that no usable name came out.
  if (gif_name.size() < 4) return {};
  const std::string jpeg = gif_name.substr(0, gif_name.size() - 4) + ".JPG";
  return IsPlainDosName(jpeg) ? jpeg : std::string{};
}

void SkipExistingJpeg(RunContext& run, const std::string& jpeg_name) {
  LogLine(run, run.C(2) + "  " + run.UploadPath() + " was not compressed. " + run.UploadDir.str() +
                   jpeg_name + " already exists");
  RefreshStatus(run);
  SayLine(run, run.UploadDir.str() + jpeg_name + " already exists, " + run.UploadName.str() +
                   " is not compressed");
}

void SkipUnfitJpegName(RunContext& run) {
  LogLine(run, run.C(2) + "  " + run.UploadPath() +
                   " was not compressed. Its JPEG name is no DOS file name");
  RefreshStatus(run);
  SayLine(run, run.UploadName.str() + " is not compressed: its JPEG name is no DOS file name");
}

void WriteSizeLine(RunContext& run, const std::string& line) {
  LogAppendOpen(run);
  // Without an open log the size line is dropped and the stage still finishes normally.
  if (!run.LogHandle.IsOpen()) return;
  run.LogHandle.WriteLine(line);
  LogClose(run);
}

}  // namespace

std::string GifSizeLine(const RunContext& run, std::string_view name, std::int64_t size_before,
                        std::int64_t size_after) {
  const std::string file(name);
  if (size_before > size_after && size_after != 0) {
    return "  " + run.C(2) + file + run.C(4) + " Compressed from " + run.C(4) +
           SizeText(size_before) + run.C(0) + " bytes " + run.C(4) + "To " + run.C(2) +
           SizeText(size_after) + run.C(0) + " bytes";
  }
  // Only a size_after of 0 gets here, since other smaller sizes returned above: 50000 to 30000 is
  // compressed, 50000 to 0 lands here, and 50000 to 50000 or more falls through to the last line.
  if (size_before > size_after) {
    return run.C(2) + "  " + file + run.C(4) + " Not Compressed. It may not be a GIF.";
  }
  return run.C(4) + "  Unable to Compress " + run.C(2) + file + run.C(4) +
         " File may already be compressed";
}

void CompressGif(RunContext& run) {
  if (!run.cfg.GifCompression || !run.UploadIsGif) return;
  const std::string gif_name = run.UploadName.str();
  // Measured before the start, since the utility may rewrite the file under the same name.
  const std::int64_t size_before = FileSizeOf(run, run.UploadPath());
  if (ShortOfSpace(run, run.UploadPath(), kGifSpaceFactor)) {
    ReportNoSpace(run);
    return;
  }

  // 2JPG writes its JPEG beside the GIF whether or not that name is taken: another caller's
  // file must stay as it is, and so does this upload.
  if (run.Gif2JpgMode) {
    const std::string jpeg_name = JpegNameOf(gif_name);
    if (jpeg_name.empty()) {
      SkipUnfitJpegName(run);
      return;
    }
    if (EntryExists(run, run.UploadDir.str() + jpeg_name)) {
      SkipExistingJpeg(run, jpeg_name);
      return;
    }
  }

  StageLabel(run, kGifLabel, StageState::kRunning);
  RefreshStatus(run);
  Say(run, "Compressing " + gif_name + " Please Wait...");
  RemoteText(run, run.Ansi(6) + " Compressing " + run.Ansi(7) + gif_name + run.Ansi(3) +
                      " Please Wait...");

  // The utility is given the bare name: it must run in the upload's directory and nowhere else.
  const dos::IoResult entered =
      run.dos.ChangeDirectory(dos::WithoutTrailingBackslash(run.UploadDir.str()));
  // The switch is stored in cfg, so a second call finds it and adds nothing: "-v" becomes "-v -o"
  // once, and the tail for PHOTO.GIF is " -v -o PHOTO.GIF".
  if (!run.Gif2JpgMode && run.cfg.GifSwitches.str().find('o') == std::string::npos) {
    run.cfg.GifSwitches = run.cfg.GifSwitches.str() + " -o";
  }
  run.ExtProgram = run.cfg.GifUtility.view();
  const std::string tail = " " + run.cfg.GifSwitches.str() + " " + gif_name;
  run.ExtParams = tail;

  dos::ExecResult result;
  // A failed directory change takes the place of the start's own error, so nothing is started and
  // the branch below reports both cases alike.
  if (entered != dos::kOk) {
    result.dos_error = entered;
  } else {
    result = StartConfiguredUtility(run, run.ExtProgram.str(), tail);
  }
  if (result.dos_error != dos::kOk) {
    LogLine(run,
            run.C(7) + "  GIF Compression Utility Failed to Executed on " + run.C(2) + gif_name);
    ReportError(run, result.dos_error, " [" + run.ExtProgram.str() + "]");
    FinishGifStage(run, StageState::kFailed);
    return;
  }
  LogLine(run, run.C(1) + "  GIF Compression Utility Executed on " + run.C(2) + gif_name);
  const std::uint16_t status = result.StatusWord();
  // The utility has run by now; a nonzero status ends the stage before UploadName is changed or a
  // size line is written.
  if (status != 0) {
    LogLine(run, run.C(8) + "  Your GifUtility returned an error [" + DecimalText(status) + "]");
    FinishGifStage(run, StageState::kFailed);
    return;
  }

  std::string result_name = gif_name;
  if (run.Gif2JpgMode) result_name = JpegNameOf(gif_name);
  // In Gif2JpgMode this is the JPEG's size, not the GIF's. A 0 puts the name back and, for a GIF
  // that had bytes, makes GifSizeLine report it as not compressed.
  const std::int64_t size_after =
      result_name.empty() ? 0 : FileSizeOf(run, run.UploadDir.str() + result_name);
  // The listing must name a file that exists: without a JPEG the upload is still the GIF.
  if (size_after == 0) result_name = gif_name;
  run.UploadName = result_name;
  WriteSizeLine(run, GifSizeLine(run, result_name, size_before, size_after));
  FinishGifStage(run, StageState::kDone);
}

}  // namespace kelvane::scanner
