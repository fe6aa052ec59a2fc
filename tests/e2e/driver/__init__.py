"""Drives real Lumavane windows under Wine on virtual X displays, the way a
person would: clicks and keys through the X server, screenshots to check what
each window shows. The demo command and the end-to-end tests both use it."""
