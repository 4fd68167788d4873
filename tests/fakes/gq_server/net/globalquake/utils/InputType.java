package net.globalquake.utils;

public enum InputType {
    UNKNOWN, VELOCITY, ACCELERATION
}
