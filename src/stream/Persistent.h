#pragma once

class InputStream;
class OutputStream;

// The destructors are protected: records are never owned through these interfaces.
class StreamReadable
{
public:
    virtual bool Read(InputStream& i_stream) = 0;

protected:
    ~StreamReadable() = default;
};

class StreamWritable
{
public:
    virtual bool Write(OutputStream& i_stream) const = 0;

protected:
    ~StreamWritable() = default;
};

class Persistent : public StreamReadable, public StreamWritable
{
protected:
    ~Persistent() = default;
};
