// The font families the card faces ask for, mapped to fonts a Debian
// machine has (fonts-wqy-zenhei, fonts-dejavu-core).
#pragma once

// Maps "SimHei", "SimSun" and "Tahoma" to installed fonts with Qt font
// substitutions. Call once the application object exists; calling it again
// changes nothing.
void installCardFaceFonts();
