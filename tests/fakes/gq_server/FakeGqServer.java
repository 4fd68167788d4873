// A GQ station server for tests: real ObjectOutputStream/ObjectInputStream over
// TCP on 127.0.0.1, speaking the handshake and the station packets.
//
// Usage: java -cp <classes> FakeGqServer <mode>
// Prints "PORT <port>" first, then one line per event:
//   HANDSHAKE <compatVersion> <earthquakeData> <stationData>   the client's handshake as read
//   REQUEST / HEARTBEAT / PACKET <class>                       each packet the client sent
//   CLOSED                                                     the client's connection ended
// Modes:
//   stations   the station list after each request, then intensities every second
//   reindex    as stations, but every intensity packet names a new station directory
//   quiet      the station list, then nothing (the client waits in its read)
//   hashmap    a java.util.HashMap where the station list belongs
//   batch257   a list of 257 stations
//   terminate  a TerminationPacket instead of the handshake's answer
// "java -cp <classes> FakeGqServer --write-streams <folder>" instead writes what
// the server sends, as stream files (seeds for the reader's fuzz target).

import java.io.BufferedOutputStream;
import java.io.IOException;
import java.io.ObjectInputStream;
import java.io.ObjectOutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.UUID;
import java.util.concurrent.LinkedBlockingQueue;

import net.globalquake.api.data.station.StationInfoData;
import net.globalquake.api.data.station.StationIntensityData;
import net.globalquake.api.data.system.ServerClientConfig;
import net.globalquake.api.packets.station.StationsInfoPacket;
import net.globalquake.api.packets.station.StationsIntensityPacket;
import net.globalquake.api.packets.station.StationsRequestPacket;
import net.globalquake.api.packets.system.HandshakePacket;
import net.globalquake.api.packets.system.HandshakeSuccessfulPacket;
import net.globalquake.api.packets.system.HeartbeatPacket;
import net.globalquake.api.packets.system.TerminationPacket;
import net.globalquake.utils.InputType;

public class FakeGqServer {
    // The directory identity: mostSigBits -1 and leastSigBits 1.
    static final UUID INDEXING = new UUID(-1L, 1L);

    static synchronized void log(String line) {
        System.out.println(line);
        System.out.flush();
    }

    static void writeStream(java.io.File file, Object... packets) throws IOException {
        try (ObjectOutputStream out = new ObjectOutputStream(new java.io.FileOutputStream(file))) {
            for (Object packet : packets) {
                out.reset();
                out.writeObject(packet);
            }
        }
    }

    static void writeStreams(String folder) throws IOException {
        java.io.File dir = new java.io.File(folder);
        dir.mkdirs();
        writeStream(new java.io.File(dir, "handshake-then-list"), new HandshakeSuccessfulPacket(),
                new StationsInfoPacket(INDEXING, stationList(4)), new HeartbeatPacket());
        writeStream(new java.io.File(dir, "intensities"), new StationsIntensityPacket(INDEXING, 1700000000000L,
                List.of(new StationIntensityData(9, 3.5f, 0.5), new StationIntensityData(77, 1f, 0.5))));
        HashMap<String, String> map = new HashMap<>();
        map.put("network", "GE");
        writeStream(new java.io.File(dir, "hash-map"), map);
        writeStream(new java.io.File(dir, "termination"), new TerminationPacket("bye"));
        List<StationInfoData> linked = new java.util.LinkedList<>(stationList(6));
        writeStream(new java.io.File(dir, "linked-list"), new StationsInfoPacket(new UUID(5L, -5L), linked));
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 2 && args[0].equals("--write-streams")) {
            writeStreams(args[1]);
            return;
        }
        final String mode = args.length > 0 ? args[0] : "stations";
        ServerSocket server = new ServerSocket(0, 16, InetAddress.getByName("127.0.0.1"));
        log("PORT " + server.getLocalPort());
        while (true) {
            Socket socket = server.accept();
            socket.setTcpNoDelay(true);
            new Thread(() -> serve(socket, mode)).start();
        }
    }

    static List<StationInfoData> stationList(int count) {
        long now = System.currentTimeMillis();
        List<StationInfoData> list = new ArrayList<>();
        if (count > 0) {
            // Two channels of one station with the same sample time: the lower index is shown.
            list.add(new StationInfoData(10, 50.25f, 12.5f, "GE", "ABC", "BHZ", "", now - 1000, 2.5f, InputType.VELOCITY));
            list.add(new StationInfoData(9, 50.25f, 12.5f, "GE", "ABC", "HHZ", "", now - 1000, 2.5f, InputType.VELOCITY));
            // Skipped: a network the map shows from elsewhere, and a lower-case code.
            list.add(new StationInfoData(11, 1f, 2f, "AM", "R1234", "EHZ", "00", now, 1f, InputType.UNKNOWN));
            list.add(new StationInfoData(12, 1f, 2f, "ge", "XYZ", "HHZ", "", now, 1f, InputType.UNKNOWN));
        }
        for (int i = list.size(); i < count; ++i) {
            list.add(new StationInfoData(100 + i, 10f, 20f, "XX", "S" + i, "HHZ", "00", now, 1f, InputType.ACCELERATION));
        }
        return list;
    }

    static void serve(Socket socket, String mode) {
        try (socket) {
            ObjectOutputStream out = new ObjectOutputStream(new BufferedOutputStream(socket.getOutputStream()));
            out.flush();
            ObjectInputStream in = new ObjectInputStream(socket.getInputStream());
            HandshakePacket handshake = (HandshakePacket) in.readObject();
            ServerClientConfig config = handshake.clientConfig;
            log("HANDSHAKE " + handshake.compatVersion + " " + config.earthquakeData + " " + config.stationData);
            if (mode.equals("terminate")) {
                send(out, new TerminationPacket("not today"));
                return;
            }
            send(out, new HandshakeSuccessfulPacket());

            LinkedBlockingQueue<Object> requests = new LinkedBlockingQueue<>();
            Thread reader = new Thread(() -> readPackets(in, requests));
            reader.start();
            while (true) {
                Object next = requests.poll(1, java.util.concurrent.TimeUnit.SECONDS);
                if (next == in) {  // the client left
                    log("CLOSED");
                    return;
                }
                if (next != null) {
                    switch (mode) {
                        case "hashmap" -> {
                            HashMap<String, String> map = new HashMap<>();
                            map.put("network", "GE");
                            send(out, map);
                        }
                        case "batch257" -> send(out, new StationsInfoPacket(INDEXING, stationList(257)));
                        default -> send(out, new StationsInfoPacket(INDEXING, stationList(4)));
                    }
                } else if (mode.equals("stations") || mode.equals("reindex")) {
                    UUID directory = mode.equals("reindex") ? UUID.randomUUID() : INDEXING;
                    send(out, new StationsIntensityPacket(directory, System.currentTimeMillis(),
                            List.of(new StationIntensityData(9, 3.5f, 0.5), new StationIntensityData(77, 1f, 0.5))));
                }
            }
        } catch (Exception error) {
            log("CLOSED");
        }
    }

    static void readPackets(ObjectInputStream in, LinkedBlockingQueue<Object> requests) {
        try {
            while (true) {
                Object packet = in.readObject();
                if (packet instanceof StationsRequestPacket) {
                    log("REQUEST");
                    requests.add(packet);
                } else if (packet instanceof HeartbeatPacket) {
                    log("HEARTBEAT");
                } else {
                    log("PACKET " + packet.getClass().getName());
                }
            }
        } catch (Exception error) {
            requests.add(in);
        }
    }

    static void send(ObjectOutputStream out, Object packet) throws IOException {
        synchronized (out) {
            out.reset();
            out.writeObject(packet);
            out.flush();
        }
    }
}
