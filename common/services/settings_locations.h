// Where the suite's applications keep their settings: one folder per brand company below the
// user's application-data folder, one sub-folder per application and edition. Nothing is cached
// or created here; every call composes the path anew. Folders end with '/'.
#ifndef COMMON_SERVICES_SETTINGS_LOCATIONS_H
#define COMMON_SERVICES_SETTINGS_LOCATIONS_H

#include "brand.h"

#include <string>
#include <vector>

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

// The export settings shared by the suite's applications, in the common settings folder (then
// the system folder). The first two take the name variant that the general settings'
// NumeExportFaraPrefix chooses (non-zero: without the "PE" prefix); the other two the variant
// asked for.
bool GetCaleFisierSetariExportCUT(std::string &path, unsigned brand = BrandSpace());
bool GetCaleFisierSetariExportPLT(std::string &path, unsigned brand = BrandSpace());
bool CautaFisierSetariExportCUT(std::string &path, bool prefixPE, unsigned brand = BrandSpace());
bool CautaFisierSetariExportPLT(std::string &path, bool prefixPE, unsigned brand = BrandSpace());

// Every settings file of the suite that exists: both variants of the cut and plot export
// settings, then those of pattern design, cut planning, nesting, photo digitising, leather
// nesting and cut collecting. A file found in the system folder is listed with that folder's
// path. A path found twice (brands whose product names are empty share one file) is listed
// once, at its first place.
std::vector<std::string> GetListaFisiereSetari(unsigned brand = BrandSpace());

#endif
