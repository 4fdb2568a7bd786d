// Where the suite's applications keep their settings: one folder per brand company below the
// user's application-data folder, one sub-folder per application and edition. Nothing is cached
// or created here; every call composes the path anew. Folders end with '/'.
#ifndef COMMON_SERVICES_SETTINGS_LOCATIONS_H
#define COMMON_SERVICES_SETTINGS_LOCATIONS_H

#include "brand.h"

#include <string>

// The suite's system folder.
std::string GetDirectorSistem();
// APPDATA, else XDG_CONFIG_HOME, else $HOME/.config, else the system folder. Relative values
// are ignored.
std::string GetDirectorAllUser();
// This user's private folder below TEMP, else TMPDIR, else /tmp: made with mode 0700; "" when
// what is there is a link, another user's or open to others.
std::string GetDirectorTemporar();

// Settings folders. A brand without a row leaves its components empty and the separators in
// place, as the suite's other applications compose them.
std::string GetCaleSetariComune(unsigned brand = BrandSpace());
std::string GetCaleSetariWPE(unsigned brand = BrandSpace());
std::string GetCaleSetariWCP(unsigned brand = BrandSpace());
std::string GetCaleSetariWNE(unsigned brand = BrandSpace());
std::string GetCaleSetariWPD(unsigned brand = BrandSpace());
std::string GetCaleSetariLN(unsigned brand = BrandSpace());
std::string GetCaleSetariWCC(unsigned brand = BrandSpace());
std::string GetCaleSetariWLS(unsigned brand = BrandSpace());
std::string GetCaleSetariWRP(unsigned brand = BrandSpace());
std::string GetCaleSetariMTMServer(unsigned brand = BrandSpace());
std::string GetCaleSetariTesmor(unsigned brand = BrandSpace());

// Settings files: true with path = the settings folder's file when it exists, else true with
// the system folder's file when that exists, else false with path = the settings folder's file.
bool GetCaleFisierSetariWPE(std::string &path, unsigned brand = BrandSpace());
bool GetCaleFisierSetariWCP(std::string &path, unsigned brand = BrandSpace());
bool GetCaleFisierSetariWNE(std::string &path, unsigned brand = BrandSpace());
bool GetCaleFisierSetariWPD(std::string &path, unsigned brand = BrandSpace());
bool GetCaleFisierSetariLN(std::string &path, unsigned brand = BrandSpace());
bool GetCaleFisierSetariWCC(std::string &path, unsigned brand = BrandSpace());
bool GetCaleFisierSetariWLS(std::string &path, const std::string &name,
                            unsigned brand = BrandSpace());
bool GetCaleFisierSetariWRC(std::string &path, unsigned brand = BrandSpace());

#endif
