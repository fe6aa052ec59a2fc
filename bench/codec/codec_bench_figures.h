// The codec benchmark's summary: each figure beside its target, with the
// reference it is measured against in the same run.
#pragma once

struct CodecFigures {
  double unchangedSeconds;  // encoding the desktop against an identical previous picture
  double memcmpSeconds;     // memcmp of those two pictures
  double desktopKeySeconds;
  int desktopKeyBytes;
  double noiseKeySeconds;
  double memcpySeconds;   // memcpy of one picture
  double decodeSeconds;   // decoding the desktop key frame
  double changedSeconds;  // the desktop with 5 % redrawn, against the desktop
  int changedBytes;
  double literalsDecodeSeconds;  // a frame of 1-pixel literal packets
  double runsDecodeSeconds;      // a frame of 1-pixel run packets
  int packetFramePixels;         // pixels each of those two frames writes
  double zlibSeconds;  // zlib level 1 on the raw desktop picture; 0 when not measured
  int zlibBytes;
};

// Prints the figures that were measured (non-zero ones) with their targets.
void PrintCodecFigures(const CodecFigures& figures);
