package net.globalquake.api.packets.system;

import java.io.Serializable;
import net.globalquake.api.data.system.ServerClientConfig;

public class HandshakePacket implements Serializable {
    private static final long serialVersionUID = 0L;
    public final int compatVersion;
    public final ServerClientConfig clientConfig;

    public HandshakePacket(int compatVersion, ServerClientConfig clientConfig) {
        this.compatVersion = compatVersion;
        this.clientConfig = clientConfig;
    }
}
