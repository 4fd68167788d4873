/*
 * Assembles an inventory document by joining strings from public fields, so a test changes a field
 * and calls xml() to get a variant. The small helpers put the prefix on every element, stream()
 * builds one channel from them, and xml() nests everything in document order. Values go in
 * unescaped, so a field holding "&" or "<" must already be written as XML.
 */
#pragma once
// SeisComP XML inventories of a small station (a 4.5 Hz geophone on EHZ/EHE/EHN
// and a 16-bit accelerometer on ENZ/ENE/ENN), written with a namespace prefix
// the way exported inventories are. Each field can be changed to build the
// faulty files the tests need.

#include <string>

namespace quorvel::test {

// Numbers are held as strings, so a field can also carry blanks or text that is no number.
struct StationInventory {
    std::string prefix = "sc:";  // "" for elements without a prefix
    std::string network = "AM";
    std::string station = "R1234";
    std::string location = "00";
    // The location and the station have different latitudes, so a result shows which level it was
    // read from.
    std::string location_latitude = "35.68";
    std::string station_latitude = "35.0";
    std::string longitude = "139.77";
    std::string elevation = "40.5";
    std::string sensor_model = "LGT-4.5C geophone";
    std::string zeros = "(0,0) (0,0)";
    // A conjugate pair at distance 19.99 * sqrt(2) = 28.27 rad/s from the origin, which is 2 * pi
    // * 4.5 Hz.
    std::string poles = "(-19.99,19.99) (-19.99,-19.99)";
    std::string normalization = "1.0";
    // The sample rate is the quotient of the two: 100 / 1 is 100 Hz.
    std::string rate_numerator = "100";
    std::string rate_denominator = "1";
    std::string geophone_gain = "3.3e8";
    // Changes the sensor reference of EHE alone, so the horizontal axes can disagree or EHE can
    // name a sensor that is not defined.
    std::string ehe_sensor = "Sensor#geophone";
    std::string accelerometer_gain = "1670";
    std::string accelerometer_logger_gain = "1";
    // False leaves out only the three EN channels; the accelerometer's sensor, logger and response
    // stay defined.
    bool accelerometer = true;
    // Raw XML, copied unchanged; its elements must carry the same prefix, which building them with
    // stream() ensures.
    std::string extra_streams;  // written inside the sensor location

    std::string element(const std::string& name) const { return prefix + name; }

    std::string open(const std::string& name, const std::string& attributes = "") const {
        return "<" + element(name) + (attributes.empty() ? "" : " " + attributes) + ">";
    }
    std::string close(const std::string& name) const { return "</" + element(name) + ">"; }
    std::string leaf(const std::string& name, const std::string& text) const {
        return open(name) + text + close(name);
    }

    std::string stream(const std::string& code, const std::string& sensor, const std::string& gain,
                       const std::string& unit, const std::string& logger) const {
        // The blanks around the numerator, like those around the geophone's model, mean that a
        // reader has to trim element text.
        return open("stream", "code=\"" + code + "\" sensor=\"" + sensor + "\" datalogger=\"" + logger + "\"") +
               leaf("sampleRateNumerator", " " + rate_numerator + " ") +
               leaf("sampleRateDenominator", rate_denominator) + leaf("gain", gain) + leaf("gainUnit", unit) +
               close("stream");
    }

    std::string xml() const {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        // A prefix must end in its colon, which is cut off here: "sc:" declares xmlns:sc, while an
        // empty prefix declares the default namespace.
        text += "<" + element("seiscomp") + " xmlns" + (prefix.empty() ? "" : ":" + prefix.substr(0, prefix.size() - 1)) +
                "=\"http://geofon.gfz-potsdam.de/ns/seiscomp3-schema/0.12\" version=\"0.12\">";
        text += open("Inventory");
        text += open("sensor", "publicID=\"Sensor#geophone\" response=\"ResponsePAZ#geophone\"") +
                leaf("model", " " + sensor_model + " ") + close("sensor");
        text += open("sensor", "publicID=\"Sensor#accelerometer\" response=\"ResponsePAZ#accelerometer\"") +
                leaf("model", "LSM6DSR") + close("sensor");
        text += open("datalogger", "publicID=\"Datalogger#geophone\"") + leaf("gain", "1") + close("datalogger");
        text += open("datalogger", "publicID=\"Datalogger#accelerometer\"") +
                leaf("gain", accelerometer_logger_gain) + close("datalogger");
        text += open("responsePAZ", "publicID=\"ResponsePAZ#geophone\"") + leaf("type", "A") +
                leaf("normalizationFactor", normalization) + leaf("normalizationFrequency", "10") +
                leaf("zeros", zeros) + leaf("poles", poles) + close("responsePAZ");
        // No zeros, poles or normalization frequency are written here, so a reader must cope with
        // their absence.
        text += open("responsePAZ", "publicID=\"ResponsePAZ#accelerometer\"") + leaf("type", "A") +
                leaf("normalizationFactor", "1") + close("responsePAZ");
        // The public IDs stay fixed when the network, station or location code is changed.
        text += open("network", "publicID=\"Network#AM\" code=\"" + network + "\"");
        // The station has a latitude only; longitude and elevation are given at the sensor
        // location alone.
        text += open("station", "publicID=\"Station#R1234\" code=\"" + station + "\"") +
                leaf("latitude", station_latitude);
        text += open("sensorLocation", "publicID=\"Location#00\" code=\"" + location + "\"") +
                leaf("latitude", location_latitude) + leaf("longitude", longitude) + leaf("elevation", elevation);
        text += stream("EHZ", "Sensor#geophone", geophone_gain, "M/S", "Datalogger#geophone");
        text += stream("EHE", ehe_sensor, geophone_gain, "M/S", "Datalogger#geophone");
        text += stream("EHN", "Sensor#geophone", geophone_gain, "M/S", "Datalogger#geophone");
        if (accelerometer) {
            for (const char* code : {"ENZ", "ENE", "ENN"}) {
                text += stream(code, "Sensor#accelerometer", accelerometer_gain, "M/S**2", "Datalogger#accelerometer");
            }
        }
        text += extra_streams;
        text += close("sensorLocation") + close("station") + close("network") + close("Inventory") +
                close("seiscomp") + "\n";
        return text;
    }
};

}  // namespace quorvel::test
