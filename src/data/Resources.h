#pragma once
// The console's resources live in the static core library; this registers them
// (schema scripts, icons, sounds) before first use. Safe to call many times.
void torvelInitResources();
