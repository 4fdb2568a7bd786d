/*
 * Composes the paths of the suite's settings folders and finds the settings files in them. A
 * folder grows from the user's application-data folder through the brand's company folder to, in
 * most cases, a product folder; the file lookups pass such a folder and a file name to locate(),
 * which falls back to the system folder. GetListaFisiereSetari() runs a series of these lookups
 * and gathers the files that exist. The export lookups without a prefix argument also consult the
 * general settings record.
 */
#include "settings_locations.h"

#include "platform_paths.h"
#include "setari_generale.h"

#include <algorithm>

#include <unistd.h>

std::string GetDirectorSistem()
{
    return platform::SystemFolder();
}

std::string GetDirectorAllUser()
{
    std::string folder = platform::EnvironmentFolder("APPDATA");
    if (folder.empty()) {
        // Windows falls back to its system folder here; ours is not the user's to write.
        folder = platform::UserConfigFolder();
    }
    return folder.empty() ? GetDirectorSistem() : folder;
}

std::string GetDirectorTemporar()
{
    std::string base = platform::EnvironmentFolder("TEMP");
    if (base.empty()) {
        base = platform::EnvironmentFolder("TMPDIR");
    }
    if (base.empty()) {
        base = "/tmp/";
    }
    // The effective user id keeps users who share one base such as /tmp/ apart: user 1000 gets the
    // name varnel-1000. An empty result from PrivateFolder goes to the caller as it is.
    return platform::PrivateFolder(base, "varnel-" + std::to_string((unsigned)geteuid()));
}

namespace {

std::string company_folder(unsigned brand)
{
    // GetDirectorAllUser() is expected to end in '/', so the company name follows it directly.
    return GetDirectorAllUser() + GetNumeFirmaBrand(brand) + "/";
}

std::string product_folder(unsigned brand, const std::string &product)
{
    // Product and version word are joined by one blank, which stays even when either is empty;
    // with both empty the folder's name is a single blank.
    return company_folder(brand) + product + " " + GetCuvantVersiuneBrand(brand) + "/";
}

bool locate(const std::string &folder, const std::string &name, std::string &path)
{
    // Set before any test, so that a miss leaves the settings folder's path with the caller. A
    // file found there also hides one of the same name in the system folder.
    path = folder + name;
    if (platform::FileExists(path)) {
        return true;
    }
    // The system folder is searched flat: the name follows it directly, with no company or product
    // folder between.
    std::string system = GetDirectorSistem() + name;
    if (platform::FileExists(system)) {
        path = system;
        return true;
    }
    return false;
}

} // namespace

std::string GetCaleSetariComune(unsigned brand) { return company_folder(brand); }
std::string GetCaleSetariWPE(unsigned brand) { return product_folder(brand, GetNumeProdusWPE(brand)); }
std::string GetCaleSetariWCP(unsigned brand) { return product_folder(brand, GetNumeProdusWCP(brand)); }
std::string GetCaleSetariWNE(unsigned brand) { return product_folder(brand, GetNumeProdusWNE(brand)); }
std::string GetCaleSetariWPD(unsigned brand) { return product_folder(brand, GetNumeProdusWPD(brand)); }
std::string GetCaleSetariLN(unsigned brand) { return product_folder(brand, GetNumeProdusLN(brand)); }
std::string GetCaleSetariWCC(unsigned brand) { return product_folder(brand, GetNumeProdusWCC(brand)); }
std::string GetCaleSetariWLS(unsigned brand) { return product_folder(brand, GET_PELVORN_NAME(brand)); }

std::string GetCaleSetariWRP(unsigned brand)
{
    return product_folder(brand, GET_DRAVESTO_NAME_NAME(brand));
}

std::string GetCaleSetariMTMServer(unsigned brand)
{
    // No version word goes into this name, so the folder does not change with the edition as the
    // product folders do.
    return company_folder(brand) + GetNumeDirectorMTMServer(brand) + "/";
}

std::string GetCaleSetariTesmor(unsigned brand)
{
    return company_folder(brand) + "Tesmor/";
}

bool GetCaleFisierSetariWPE(std::string &path, unsigned brand)
{
    return locate(GetCaleSetariWPE(brand), GetNumeProdusWPE(brand) + ".cfg", path);
}

bool GetCaleFisierSetariWCP(std::string &path, unsigned brand)
{
    return locate(GetCaleSetariWCP(brand), GetNumeProdusWCP(brand) + ".cfg", path);
}

bool GetCaleFisierSetariWNE(std::string &path, unsigned brand)
{
    return locate(GetCaleSetariWNE(brand), GetNumeProdusWNE(brand) + ".cfg", path);
}

bool GetCaleFisierSetariWPD(std::string &path, unsigned brand)
{
    return locate(GetCaleSetariWPD(brand), GetNumeProdusWPD(brand) + ".cfg", path);
}

bool GetCaleFisierSetariLN(std::string &path, unsigned brand)
{
    return locate(GetCaleSetariLN(brand), GetNumeProdusLN(brand) + ".cfg", path);
}

bool GetCaleFisierSetariWCC(std::string &path, unsigned brand)
{
    return locate(GetCaleSetariWCC(brand), GetNumeProdusWCC(brand) + ".cfg", path);
}

bool GetCaleFisierSetariWLS(std::string &path, const std::string &name, unsigned brand)
{
    // The caller gives the name without its extension. The folder depends on the brand alone, so
    // different names lie side by side in it.
    return locate(GetCaleSetariWLS(brand), name + ".cfg", path);
}

bool GetCaleFisierSetariWRC(std::string &path, unsigned brand)
{
    return locate(GetCaleSetariWRP(brand), GET_DRAVESTO_NAME_NAME(brand) + ".cfg", path);
}

bool CautaFisierSetariExportCUT(std::string &path, bool prefixPE, unsigned brand)
{
    return locate(GetCaleSetariComune(brand),
                  prefixPE ? "PECutExportSettings.cfg" : "CutExportSettings.cfg", path);
}

bool CautaFisierSetariExportPLT(std::string &path, bool prefixPE, unsigned brand)
{
    return locate(GetCaleSetariComune(brand),
                  prefixPE ? "PEPltExportSettings.cfg" : "PltExportSettings.cfg", path);
}

bool GetCaleFisierSetariExportCUT(std::string &path, unsigned brand)
{
    // Reading the switch creates the settings record when there is none yet; its default of 0 then
    // selects PECutExportSettings.cfg.
    return CautaFisierSetariExportCUT(path, SetariVarnel()->NumeExportFaraPrefix == 0, brand);
}

bool GetCaleFisierSetariExportPLT(std::string &path, unsigned brand)
{
    return CautaFisierSetariExportPLT(path, SetariVarnel()->NumeExportFaraPrefix == 0, brand);
}

std::vector<std::string> GetListaFisiereSetari(unsigned brand)
{
    std::vector<std::string> list;
    // The path must stay a reference parameter. In the calls below the lookup fills path inside
    // the same argument list, and C++ does not fix which argument is evaluated first; a by-value
    // copy could be taken before the lookup and hold the previous file's path.
    auto add = [&list](bool found, const std::string &path) {
        // Two archive entries of one name would leave a reader to pick one.
        if (found && std::find(list.begin(), list.end(), path) == list.end()) {
            list.push_back(path);
        }
    };
    std::string path;
    // Both variants are asked for explicitly, so the list does not depend on NumeExportFaraPrefix.
    add(CautaFisierSetariExportCUT(path, true, brand), path);
    add(CautaFisierSetariExportCUT(path, false, brand), path);
    add(CautaFisierSetariExportPLT(path, true, brand), path);
    add(CautaFisierSetariExportPLT(path, false, brand), path);
    add(GetCaleFisierSetariWPE(path, brand), path);
    add(GetCaleFisierSetariWCP(path, brand), path);
    add(GetCaleFisierSetariWNE(path, brand), path);
    add(GetCaleFisierSetariWPD(path, brand), path);
    add(GetCaleFisierSetariLN(path, brand), path);
    add(GetCaleFisierSetariWCC(path, brand), path);
    return list;
}
