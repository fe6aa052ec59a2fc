// Reference pictures of texts, drawn the way the program draws them, for exact
// comparison with the screen. A job line holds, separated by tabs: output path,
// font name, width, height, "left" or "centre", background and text colour as
// RRGGBB, and the text itself.
#include "probe.h"
#include "tests/support/top_down_bitmap.h"

#include <cstdlib>
#include <cstring>

struct RenderJob {
  const char* path;
  const char* font;
  int width;
  int height;
  int centred;
  COLORREF background;
  COLORREF colour;
  const char* text;
};

constexpr int MaxPictureSide = 4096;

static COLORREF ParseRgb(const char* hex) {
  unsigned long rgb = strtoul(hex, nullptr, 16);
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Splits the line in place; 1 when it held every field with sane sizes.
static int ParseRenderJob(char* line, RenderJob* job) {
  char* fields[8] = {};
  int count = 0;
  fields[count++] = line;
  for (char* p = line; *p != 0 && count < 8; p++) {
    if (*p != '\t') continue;
    *p = 0;
    fields[count++] = p + 1;
  }
  if (count != 8) return 0;
  char* end = strpbrk(fields[7], "\r\n");
  if (end != nullptr) *end = 0;
  job->path = fields[0];
  job->font = fields[1];
  job->width = atoi(fields[2]);
  job->height = atoi(fields[3]);
  job->centred = strcmp(fields[4], "centre") == 0;
  job->background = ParseRgb(fields[5]);
  job->colour = ParseRgb(fields[6]);
  job->text = fields[7];
  return job->width > 0 && job->height > 0 && job->width <= MaxPictureSide && job->height <= MaxPictureSide;
}

static int WritePpm(const char* path, const unsigned char* bgrx, int width, int height) {
  FILE* out = fopen(path, "wb");
  if (out == nullptr) return 0;
  fprintf(out, "P6\n%d %d\n255\n", width, height);
  int ok = 1;
  for (int i = 0; i < width * height && ok; i++) {
    unsigned char rgb[3] = {bgrx[i * 4 + 2], bgrx[i * 4 + 1], bgrx[i * 4]};
    ok = fwrite(rgb, 1, 3, out) == 3;
  }
  return fclose(out) == 0 && ok;
}

// Draws into a bitmap compatible with the screen, as the program's paint does,
// then reads it back as 32-bit top-down pixels.
static int RenderJobPicture(const RenderJob& job, unsigned char* bgrx) {
  HFONT font = CreateNamedFont(job.font);
  if (font == nullptr) return 0;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, job.width, job.height);
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  HGDIOBJ oldFont = SelectObject(memory, font);
  RECT rect = {0, 0, job.width, job.height};
  HBRUSH brush = CreateSolidBrush(job.background);
  FillRect(memory, &rect, brush);
  DeleteObject(brush);
  DrawReferenceText(memory, job.text, rect, job.centred, job.colour);
  SelectObject(memory, oldFont);
  SelectObject(memory, oldBitmap);
  BITMAPINFO info = TopDown32BitInfo(job.width, job.height);
  int rows = GetDIBits(screen, bitmap, 0, job.height, bgrx, &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  DeleteObject(font);
  return rows == job.height;
}

static int RenderOneJob(char* line) {
  RenderJob job = {};
  if (!ParseRenderJob(line, &job)) return 0;
  unsigned char* bgrx = (unsigned char*)malloc((size_t)job.width * job.height * 4);
  if (bgrx == nullptr) return 0;
  int ok = RenderJobPicture(job, bgrx) && WritePpm(job.path, bgrx, job.width, job.height);
  free(bgrx);
  return ok;
}

int RenderTextJobs(FILE* jobs) {
  char line[2048];
  int failures = 0;
  while (fgets(line, sizeof line, jobs) != nullptr) {
    if (line[0] == '\n' || line[0] == 0) continue;
    if (!RenderOneJob(line)) {
      fprintf(stderr, "render: job failed: %s\n", line);
      failures++;
    }
  }
  return failures == 0 ? 0 : 1;
}
