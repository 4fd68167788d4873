package net.globalquake.api.packets.system;

import java.io.Serializable;

public class HeartbeatPacket implements Serializable {
    private static final long serialVersionUID = 0L;
}
