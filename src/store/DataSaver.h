#pragma once

#include <map>
#include <set>
#include <string>

class Data;

// Implemented by objects that act once the data file has been read.
class DataLoadedEventHandler
{
public:
    virtual ~DataLoadedEventHandler() = default;
    virtual void DataLoaded() = 0;
};

// Writes the saved part of the store to the data file and reads it back.
class DataSaver
{
public:
    DataSaver();
    ~DataSaver();
    DataSaver(const DataSaver&) = delete;
    DataSaver& operator=(const DataSaver&) = delete;

    void AddSavedByConnectionType(
        const std::string& i_typeName, const std::string& i_connectedTypeName);
    bool IsSaved(const std::string& i_typeName) const;

    // Writes a temporary file beside the data file and renames it over the old one, so a failed
    // save leaves the previous file in place. False (and a line on stderr) when it fails.
    bool Save(Data* ip_data, const char* ip_path);
    // Reads the data file into the store. A missing, truncated or corrupt file gives what could
    // be read; DataLoaded() is called on every registered object in every case.
    void Load(Data* ip_data, const char* ip_path);
    void EmitDataLoaded();

    // The data file: ".Varnhold" in the user's home directory.
    static std::string DefaultPath();

    std::set<std::string> m_savedTypes;
    std::map<std::string, std::set<std::string>> m_savedByConnectionTypes;
    // Saved types whose values are whole numbers (ParseWholeNumber): a loaded item of one whose
    // value is anything else disagrees with the program and is skipped, with its connections.
    std::set<std::string> m_numberTypes;
    std::set<DataLoadedEventHandler*> m_dataLoadedHandlers;
    // Item and pair records the last Load went through: never more than the file can hold,
    // whatever counts a damaged or hostile file claims.
    std::size_t m_recordsRead = 0;
};

extern DataSaver* dataSaver;
